/*
 * Sends each line to the installed handler, or to stderr when there is none.
 */
#include "platform/ui/UiLog.h"

#include <cstdio>
#include <mutex>

namespace ui {
namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
LogHandler& handlerSlot() {
    static LogHandler h;
    return h;
}
}  // namespace

void setLogHandler(LogHandler handler) {
    std::lock_guard lock(logMutex());
    handlerSlot() = std::move(handler);
}

void log(const std::string& line) {
    LogHandler h;
    {
        // The handler is copied under the lock but called outside it, so it may itself log or
        // replace the handler without deadlock.
        std::lock_guard lock(logMutex());
        h = handlerSlot();
    }
    if (h)
        h(line);
    else
        std::fprintf(stderr, "ui: %s\n", line.c_str());
}
}  // namespace ui

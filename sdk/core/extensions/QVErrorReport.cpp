/*
 * Passes a failure report to the installed handler, or to the console log when there is none. The
 * overload taking a source location unpacks it and calls the one with an explicit place, where the
 * folders are cut off the file name. One mutex guards the handler slot.
 */
#include "sdk/core/extensions/QVErrorReport.h"

#include "sdk/core/extensions/QVLog.h"

#include <mutex>

namespace {

std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

// A local static is built on first use, so a report made during static initialisation finds a
// valid, empty handler. Reach it only with handlerMutex held.
QVErrorReportHandler& handlerSlot() {
    static QVErrorReportHandler handler;
    return handler;
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

QVErrorReportHandler qv_setErrorReportHandler(QVErrorReportHandler handler) {
    std::lock_guard lock(handlerMutex());
    return std::exchange(handlerSlot(), std::move(handler));
}

void qv_reportError(const std::optional<foundation::Error>& error, const std::string& message,
                    std::source_location where) {
    qv_reportError(error, message, where.file_name(), static_cast<int>(where.line()), where.function_name());
}

void qv_reportError(const std::optional<foundation::Error>& error, const std::string& message, const std::string& file,
                    int line, const std::string& function) {
    QVErrorReportHandler handler;
    {
        std::lock_guard lock(handlerMutex());
        handler = handlerSlot();
    }
    const std::string name = baseName(file);
    // Without the lock a handler may itself report or replace the handler without deadlock.
    if (handler) return handler(error, message, name, line, function);  // called outside the lock
    QVLog("QVLogger::reportError %@ error=%@ (%@:%@ %@)", message, error, name, line, function);
}

std::string qv_excerpt(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    std::size_t cut = maxBytes;
    // Back to the first byte of a UTF-8 sequence, so no character is cut in half.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\u2026 (" + std::to_string(text.size()) + " bytes)";
}

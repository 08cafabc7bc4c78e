/*
 * Turns a format and its already described arguments into one stamped line on standard error, and
 * holds the two switches behind QVLog and QVLogUI. Those templates test their switch first, then
 * pass the result of format() to write(), which checks no switch itself. The switches and the
 * process name are built on first use and shared by the whole process.
 */
#include "sdk/core/extensions/QVLog.h"

#include "platform/foundation/Environment.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A function-local static is built at the first call, so logging from another file's static
// initialiser still finds a ready flag.
foundation::EnvironmentFlag& debugFlag() {
    static foundation::EnvironmentFlag flag("QV_DEBUG");
    return flag;
}

foundation::EnvironmentFlag& debugUIFlag() {
    static foundation::EnvironmentFlag flag("QV_DEBUG_UI");
    return flag;
}

const std::string& processName() {
    // The lambda runs once, when the first line is written; an unreadable or empty file gives
    // "qv".
    static const std::string name = [] {
        std::ifstream in("/proc/self/comm");
        std::string n;
        std::getline(in, n);
        return n.empty() ? std::string("qv") : n;
    }();
    return name;
}

bool isConversion(char c) { return std::string_view("@sdiuoxXfFeEgGcp").find(c) != std::string_view::npos; }
bool isModifier(char c) { return std::string_view("-+ #0123456789.hlqLzjt").find(c) != std::string_view::npos; }

}  // namespace

bool qv_isDebugLogging() { return debugFlag().value(); }
void qv_setDebugLogging(bool on) { debugFlag().set(on); }
bool qv_isDebugUILogging() { return debugUIFlag().value(); }
void qv_setDebugUILogging(bool on) { debugUIFlag().set(on); }

void qv_reloadLogSwitches() {
    debugFlag().reload();
    debugUIFlag().reload();
}

namespace qv_log_detail {

std::string format(std::string_view fmt, const std::vector<std::string>& arguments) {
    std::string out;
    out.reserve(fmt.size() + 32);
    std::size_t next = 0;
    for (std::size_t i = 0; i < fmt.size();) {
        if (fmt[i] != '%') {
            out += fmt[i++];
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // j steps over flags, width and length, so "%ld" counts as one conversion. With no
        // argument left, "%l" is copied here and "d" follows as plain text. j is at least i + 1,
        // so the loop always advances.
        std::size_t j = i + 1;
        while (j < fmt.size() && isModifier(fmt[j])) ++j;
        if (j < fmt.size() && isConversion(fmt[j]) && next < arguments.size()) {
            out += arguments[next++];
            i = j + 1;
        } else {
            out += fmt.substr(i, j - i);  // not a conversion, or no argument left
            i = j;
        }
    }
    return out;
}

void write(std::string_view message) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // localtime_r fills this call's own buffer, so threads that log at the same time do not share
    // one.
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char prefix[160];
    std::snprintf(prefix, sizeof prefix, "%s.%03d %s[%d:%ld] ", stamp, static_cast<int>(millis), processName().c_str(),
                  static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)));
    std::string line = prefix;
    line.append(message);
    // A message that already ends in a newline gets no second one.
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);  // one write per line keeps lines whole
}

}  // namespace qv_log_detail

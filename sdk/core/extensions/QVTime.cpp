/*
 * Turns the shared wall clock into epoch milliseconds, and a time point into UTC text.
 */
#include "sdk/core/extensions/QVTime.h"

#include "platform/dispatch/Clock.h"

#include <ctime>

std::int64_t qv_systemCurrentTimeMillis() {
    const auto since = dispatch::Clock::shared()->wallNow().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

std::string qv_ISO8601String(std::chrono::system_clock::time_point date) {
    // floor rounds down before 1970 too: -1 ms becomes second -1, which is 23:59:59, where a
    // truncating cast would give 0.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(date.time_since_epoch()).count();
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

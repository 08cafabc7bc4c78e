#pragma once
// Time helpers: the millisecond clock of event creation times and the ISO 8601 text of reports.
// Both read the process clock (dispatch::Clock::shared()), so tests control them.
#include <chrono>
#include <cstdint>
#include <string>

// Whole milliseconds since 1970-01-01 UTC, truncated towards zero.
std::int64_t qv_systemCurrentTimeMillis();
// "yyyy-MM-dd'T'HH:mm:ssZ" in UTC (2019-03-01T10:20:30Z), whatever the locale and time zone.
std::string qv_ISO8601String(std::chrono::system_clock::time_point date);

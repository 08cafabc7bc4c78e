#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nq::trellid {

// The float a default-state input string stream extracts from `text` (leading white space
// skipped, anything after the number ignored); 0 when extraction fails. Never throws.
float Str2Float(const std::string& text);

// The time limit set by a "common.sessionTimeout" text in seconds: t * 1000 + 0.5 computed in
// single precision and truncated to whole milliseconds. None (no limit) when t is not above 0,
// and also when the millisecond count does not fit a signed 64-bit integer.
std::optional<std::int64_t> SessionTimeLimitMs(const std::string& text);

}  // namespace nq::trellid

#include "engine/trellid/detail/SessionOptions.h"

#include <cmath>
#include <sstream>

namespace nq::trellid {

float Str2Float(const std::string& text) {
    std::istringstream stream(text);
    float value = 0.0F;
    if (!(stream >> value)) return 0.0F;
    return value;
}

std::optional<std::int64_t> SessionTimeLimitMs(const std::string& text) {
    const float seconds = Str2Float(text);
    if (!(seconds > 0.0F)) return std::nullopt;
    const float ms = seconds * 1000.0F + 0.5F;
    // 2^63 is exact in float; anything at or above it (or infinite) has no int64 value, and a
    // limit that large is no limit anyway.
    constexpr float kInt64Bound = 9223372036854775808.0F;
    if (!std::isfinite(ms) || ms >= kInt64Bound) return std::nullopt;
    return static_cast<std::int64_t>(ms);
}

}  // namespace nq::trellid

/*
 * Converts loosely typed JSON to the types attributes have, and orders the results. coerce returns
 * null for input that has no form in the wanted type, so callers must tell that apart from a null
 * they passed in. compareValues ranks by type first and looks at the contents only when the ranks
 * agree.
 */
#include "platform/store/Values.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace store {
namespace {

nlohmann::json integer(const nlohmann::json& v, std::int64_t lo, std::int64_t hi) {
    std::int64_t out = 0;
    if (v.is_number_integer()) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            // An unsigned value above hi has to go before the cast, which would turn 2^64 - 1 into
            // -1.
            if (u > static_cast<std::uint64_t>(hi)) return nullptr;
            out = static_cast<std::int64_t>(u);
        } else {
            out = v.get<std::int64_t>();
        }
    } else if (v.is_number_float()) {
        // The upper bound allows a fraction: for Int32, 2147483647.9 passes and truncates to
        // 2147483647. For Int64, hi rounds to 2^63 as a double and adding 1.0 leaves it there, so
        // 2^63 itself is refused.
        double d = v.get<double>();
        // Compare as doubles before the cast: casting an out-of-range double is undefined.
        if (!std::isfinite(d) || d < static_cast<double>(lo) || d >= static_cast<double>(hi) + 1.0) return nullptr;
        out = static_cast<std::int64_t>(d);
    } else if (v.is_boolean()) {
        out = v.get<bool>() ? 1 : 0;
    } else if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        // The whole text has to be the number: "12x" stops early and " 12" does not start, so both
        // give null.
        if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return nullptr;
    } else {
        return nullptr;
    }
    if (out < lo || out > hi) return nullptr;
    return out;
}

int typeRank(const nlohmann::json& v) {
    if (v.is_null()) return 0;
    if (v.is_number() || v.is_boolean()) return 1;
    if (v.is_string()) return 2;
    return 3;
}

double asNumber(const nlohmann::json& v) { return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>(); }

}  // namespace

nlohmann::json coerce(const nlohmann::json& v, AttributeType type) {
    switch (type) {
        case AttributeType::Int32:
            return integer(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
        case AttributeType::Int64:
            return integer(v, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
        case AttributeType::Bool:
            if (v.is_boolean()) return v;
            if (v.is_number()) return asNumber(v) != 0.0;
            if (v.is_string()) {
                const auto& s = v.get_ref<const std::string&>();
                // Spellings match exactly, so "True" gives null, not true.
                if (s == "true" || s == "YES" || s == "yes" || s == "1") return true;
                if (s == "false" || s == "NO" || s == "no" || s == "0") return false;
            }
            return nullptr;
        case AttributeType::String:
            if (v.is_string()) return v;
            if (v.is_number()) return v.dump();
            // Booleans become "1" and "0", which the Bool case above reads back.
            if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
            return nullptr;
        case AttributeType::Json:
            if (v.is_object() || v.is_array()) return v;
            return nullptr;
    }
    return nullptr;
}

int compareValues(const nlohmann::json& a, const nlohmann::json& b) {
    int ra = typeRank(a), rb = typeRank(b);
    // Across types only the rank counts: 99 comes before "1".
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (ra) {
        case 0:
            return 0;
        case 1: {
            // integer() returns signed values, so two coerced integers meet here and compare
            // exactly.
            if (a.is_number_integer() && b.is_number_integer() && !a.is_number_unsigned() && !b.is_number_unsigned()) {
                auto x = a.get<std::int64_t>(), y = b.get<std::int64_t>();
                return x < y ? -1 : (x > y ? 1 : 0);
            }
            double x = asNumber(a), y = asNumber(b);
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case 2: {
            int c = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        default: {
            int c = a.dump().compare(b.dump());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
    }
}

}  // namespace store

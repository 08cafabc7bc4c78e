#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "engine/trellid/detail/SessionOptions.h"

namespace nq::trellid {
namespace {

TEST(SessionTimeout, ParsesSecondsIntoWholeMilliseconds) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> ms;
    };
    const Case cases[] = {
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"nan", std::nullopt},
        {" 2.5s", 2500},
        {"500", 500000},
        {"0.0001", 0},  // 0.1 + 0.5 truncates to 0: ends after the first whole millisecond
        {"0.0015", 2},  // rounded to nearest
        {"1e6", 1000000000LL},
        // The count does not fit int64 (or is infinite in float): no limit rather than an
        // undefined conversion.
        {"1e16", std::nullopt},
        {"3e38", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionTimeLimitMs(c.text), c.ms) << "'" << c.text << "'";
    }
}

TEST(SessionTimeout, Str2FloatReadsTheLeadingNumber) {
    EXPECT_FLOAT_EQ(Str2Float("  1.25abc"), 1.25F);
    EXPECT_FLOAT_EQ(Str2Float("x1"), 0.0F);
    EXPECT_FLOAT_EQ(Str2Float("-3"), -3.0F);
}

}  // namespace
}  // namespace nq::trellid

/*
 * Checks the functions that derive transfer settings from a request, namely the body kind, the two
 * time-outs and the header lines, by comparing return values without starting a transfer.
 */
#include <gtest/gtest.h>

#include "platform/net/detail/TransferOptions.h"

using namespace net::detail;

TEST(TransferOptions, BodyKindByMethodAndMultipart) {
    struct Case {
        const char* method;
        bool multipart;
        BodyKind expected;
    };
    // GET and HEAD decide the kind whatever the multipart flag says. For the other methods the
    // flag chooses between Multipart and Buffer.
    const Case cases[] = {
        {"GET", false, BodyKind::None},      {"GET", true, BodyKind::None},      {"HEAD", true, BodyKind::HeadOnly},
        {"POST", true, BodyKind::Multipart}, {"PUT", true, BodyKind::Multipart}, {"POST", false, BodyKind::Buffer},
        {"DELETE", false, BodyKind::Buffer},
    };
    for (const Case& c : cases) EXPECT_EQ(bodyKindFor(c.method, c.multipart), c.expected) << c.method << c.multipart;
}

TEST(TransferOptions, IdleTimeoutRoundsToAtLeastOneUnit) {
    struct Case {
        double interval;
        std::optional<IdleTimeout> expected;
    };
    // The pair holds milliseconds and whole seconds, so 1.5 becomes 1500 and 2. Rounding 0.0001
    // down to 0 would lose the time-out.
    const Case cases[] = {
        {0, std::nullopt},           {-3, std::nullopt},          {0.0001, IdleTimeout{1, 1}},
        {0.25, IdleTimeout{250, 1}}, {1.5, IdleTimeout{1500, 2}}, {60, IdleTimeout{60000, 60}},
    };
    for (const Case& c : cases) EXPECT_EQ(idleTimeoutFor(c.interval), c.expected) << c.interval;
}

TEST(TransferOptions, TotalTimeoutIsAtLeastOneMillisecondAndStaysInRange) {
    struct Case {
        double seconds;
        std::optional<long> expected;
    };
    // Converting 1e300 to long directly would overflow, so the result is capped.
    const Case cases[] = {
        {0, std::nullopt}, {-1, std::nullopt}, {0.0001, 1L}, {300, 300'000L}, {1e300, 1'000'000'000'000L}};
    for (const Case& c : cases) EXPECT_EQ(totalTimeoutMs(c.seconds), c.expected) << c.seconds;
}

TEST(TransferOptions, HeaderLinesKeepEmptyValuesAndSuppressExpect) {
    net::URLRequest r(*foundation::Url::parse("https://h.example/"));
    r.setValue("a", "X-One");
    r.setValue("", "X-Empty");
    // In libcurl's header syntax a trailing semicolon sends an empty value, and "Expect:" removes
    // that header unless the request sets its own.
    EXPECT_EQ(requestHeaderLines(r), (std::vector<std::string>{"X-One: a", "X-Empty;", "Expect:"}));
    r.setValue("100-continue", "expect");
    EXPECT_EQ(requestHeaderLines(r), (std::vector<std::string>{"X-One: a", "X-Empty;", "expect: 100-continue"}));
}

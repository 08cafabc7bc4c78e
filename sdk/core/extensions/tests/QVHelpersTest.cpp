/*
 * Tests the small helpers for templates, time, HTTP headers, signals and report excerpts, mostly
 * by comparing inputs with exact results. The time zone, the shared clock and the report handler
 * belong to the whole process, so each test that replaces one puts it back before it ends. Signal
 * tests push values by hand through a subject, so the order of arrival is fixed.
 */
#include "platform/dispatch/Clock.h"
#include "platform/net/URLRequest.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVHTTPHeaders.h"
#include "sdk/core/extensions/QVSignalExtensions.h"
#include "sdk/core/extensions/QVStringFormat.h"
#include "sdk/core/extensions/QVTime.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/rx/Subject.h"

// With two placeholders and one argument, the second "%s" comes out as "%@", which shows the
// rewriting as well as the missing argument.
TEST(QVStringFormat, FillsStringPlaceholdersAndNeverReadsPastTheArguments) {
    struct Case {
        const char* templ;
        std::vector<std::string> args;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"You chose %s.", {"Passport"}, "You chose Passport."},
        {"%s and %s", {"one"}, "one and %@"},
        {"%@ then %s", {"a", "b"}, "a then b"},
        {"%d %x %n %p %s", {"safe"}, "%d %x %n %p safe"},  // other conversions stand as they are
        {"no placeholder", {"unused"}, "no placeholder"},
        {"%s", {"%s %@ %n"}, "%s %@ %n"},  // argument text is never read as a template
        {"ends with %", {}, "ends with %"},
    };
    for (const auto& c : cases) EXPECT_EQ(qv_stringWithFormat(c.templ, c.args), c.expected) << c.templ;
}

TEST(QVTime, ISO8601IsUTCWhateverTheTimeZone) {
    const char* oldTz = std::getenv("TZ");
    // The text is copied before setenv, which may invalidate the pointer from getenv; afterwards
    // oldTz only tells whether TZ was present.
    const std::string saved = oldTz ? oldTz : "";
    // This zone is five and a half hours ahead of UTC, so a local-time conversion would give
    // 05:30:00 for the epoch and fail.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    using namespace std::chrono;
    EXPECT_EQ(qv_ISO8601String(system_clock::time_point{}), "1970-01-01T00:00:00Z");
    // The 999 ms are dropped, not rounded up to second 31.
    EXPECT_EQ(qv_ISO8601String(system_clock::time_point{seconds(1551435630) + milliseconds(999)}),
              "2019-03-01T10:20:30Z");
    // One millisecond before the epoch belongs to the last second of 1969.
    EXPECT_EQ(qv_ISO8601String(system_clock::time_point{milliseconds(-1)}), "1969-12-31T23:59:59Z");
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(QVTime, MillisecondsTruncateTheProcessClock) {
    using namespace std::chrono;
    // The extra 999 microseconds would make 1234568 if the value were rounded; truncation keeps
    // 1234567.
    auto clock =
        std::make_shared<dispatch::VirtualClock>(system_clock::time_point{milliseconds(1234567) + microseconds(999)});
    auto previous = dispatch::Clock::setShared(clock);
    EXPECT_EQ(qv_systemCurrentTimeMillis(), 1234567);
    dispatch::Clock::setShared(previous);
}

TEST(QVHTTPHeaders, AddsEveryPairBesidePresentValuesAndRefusesLineBreaks) {
    net::URLRequest request(*foundation::Url::parse("https://h.example/"));
    request.setValue("first", "X-CLIENT-LOCALE");
    std::vector<std::string> reports;
    // The handler refers to the local reports vector, so the previous handler must be back before
    // this test returns.
    auto previous = qv_setErrorReportHandler(
        [&](const auto&, const auto& message, const auto&, int, const auto&) { reports.push_back(message); });
    // The middle pair holds a line break and is refused, but the other two are still added; the
    // result is false because not all went in.
    const bool all = qv_addHTTPHeadersFromDictionary(
        request, {{"X-CLIENT-LOCALE", "en"}, {"X-AUTH-TOKEN", "tok\r\nX-Evil: 1"}, {"X-APPLICANT-ID", "a1"}});
    qv_setErrorReportHandler(previous);
    EXPECT_FALSE(all);
    // The value already present is kept and the new one joined after it with a comma.
    EXPECT_EQ(request.valueForHTTPHeaderField("X-CLIENT-LOCALE"), "first, en");
    EXPECT_EQ(request.valueForHTTPHeaderField("X-APPLICANT-ID"), "a1");
    EXPECT_FALSE(request.valueForHTTPHeaderField("X-AUTH-TOKEN"));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("X-AUTH-TOKEN"), std::string::npos);
    EXPECT_EQ(reports[0].find("tok"), std::string::npos);  // the value never reaches a report
    // With no pairs nothing can be refused, so the result is true.
    EXPECT_TRUE(qv_addHTTPHeadersFromDictionary(request, {}));
}

TEST(QVSignalExtensions, ForEachFilterAndFirstNonNull) {
    std::vector<int> walked;
    qv_forEach(std::vector<int>{3, 1, 2}, [&](int v) { walked.push_back(v); });
    EXPECT_EQ(walked, (std::vector<int>{3, 1, 2}));

    rx::Subject<std::string> words;
    std::vector<std::string> equal;
    auto kept =
        qv_filter(words.signal(), std::string("turn")).subscribeNext([&](const std::string& w) { equal.push_back(w); });
    // The subject sends while the subscription is held, so "turn" arrives twice and "stop" is
    // filtered out.
    for (const char* w : {"turn", "stop", "turn"}) words.sendNext(w);
    EXPECT_EQ(equal, (std::vector<std::string>{"turn", "turn"}));

    rx::Subject<std::optional<nlohmann::json>> values;
    std::vector<nlohmann::json> first;
    bool completed = false;
    // Reading *v needs no check here, since the filter lets no empty optional through.
    auto once = qv_firstNonNull(values.signal())
                    .subscribe([&](const std::optional<nlohmann::json>& v) { first.push_back(*v); }, nullptr,
                               [&] { completed = true; });
    values.sendNext(std::nullopt);
    // This optional is not empty but holds a JSON null, so the null test has to look inside it.
    values.sendNext(nlohmann::json());
    values.sendNext(nlohmann::json(5));
    // take(1) has already completed the signal at 5, so 6 is not delivered.
    values.sendNext(nlohmann::json(6));
    EXPECT_EQ(first, (std::vector<nlohmann::json>{5}));
    EXPECT_TRUE(completed);
}

TEST(QVErrorReport, ExcerptKeepsShortTextsAndCutsLongOnesAtACharacter) {
    struct Case {
        std::string text;
        std::size_t max;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc\u2026 (4 bytes)"},
        {"a\u00e9b", 2, "a\u2026 (4 bytes)"},  // the two bytes of é stay together
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(qv_excerpt(c.text, c.max), c.expected) << c.text;
    // 15 << 20 is 15728640 bytes of one-byte characters, so the cut falls exactly on the limit and
    // only the suffix adds to it.
    EXPECT_EQ(qv_excerpt(std::string(15 << 20, 'x')).size(),
              kQVReportExcerptBytes + std::string("\u2026 (15728640 bytes)").size());
}

/*
 * Checks which clock pattern a locale gets, how a pattern writes a time, and how the time locale
 * is read from the environment. The last two tests change process-wide variables, and put TZ, LANG
 * and LC_TIME back at the end.
 */
#include "platform/foundation/DateFormat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace foundation;

TEST(DateFormat, HourMinuteTemplateFollowsTheLocalesClock) {
    struct Case {
        const char* locale;
        const char* pattern;
    };
    // The region decides along with the language: en_US and en_GB differ, and so do en_CA and
    // fr_CA. An empty identifier gets the 24-hour pattern.
    const Case cases[] = {
        {"en_US", "h:mm a"}, {"en_GB", "HH:mm"}, {"de_DE", "HH:mm"},  {"ru_RU", "HH:mm"}, {"ko_KR", "h:mm a"},
        {"en_CA", "h:mm a"}, {"fr_CA", "HH:mm"}, {"en-IN", "h:mm a"}, {"fr", "HH:mm"},    {"", "HH:mm"},
    };
    for (const auto& c : cases) EXPECT_EQ(dateFormatFromTemplate("HH:mm", Locale(c.locale)), c.pattern) << c.locale;
    // Templates that are not hour and minute pass through.
    EXPECT_EQ(dateFormatFromTemplate("yyyy-MM-dd", Locale("en_US")), "yyyy-MM-dd");
}

TEST(DateFormat, PatternsWriteLocalTime) {
    // Tests run in one thread here; nothing else reads the environment meanwhile.
    const char* oldTz = std::getenv("TZ");
    // Copied because the pointer from getenv may become invalid once setenv changes the variable.
    const std::string saved = oldTz ? oldTz : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library read TZ again; otherwise conversions could go on using the former zone.
    tzset();
    struct Case {
        std::time_t seconds;
        const char* pattern;
        const char* text;
    };
    // 13 * 3600 + 5 * 60 is 47100 seconds, or 13:05, written 1:05 PM. Midnight and noon both show
    // hour 12, and the quoted 'h' is copied as a letter.
    const Case cases[] = {
        {0, "HH:mm", "00:00"},
        {0, "h:mm a", "12:00 AM"},
        {13 * 3600 + 5 * 60, "h:mm a", "1:05 PM"},
        {9 * 3600 + 7 * 60, "H:m", "9:7"},
        {12 * 3600, "hh 'h' mm a", "12 h 00 PM"},
        {23 * 3600 + 59 * 60, "HH:mm", "23:59"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatLocalTime(c.seconds, c.pattern), c.text) << c.pattern;
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(DateFormat, TimeLocaleReadsLcTimeAndTreatsCAsTwentyFourHours) {
    const char* oldLang = std::getenv("LANG");
    const std::string saved = oldLang ? oldLang : "";
    const char* oldTime = std::getenv("LC_TIME");
    const std::string savedTime = oldTime ? oldTime : "";
    // LC_ALL overrides both LC_TIME and LANG, so it has to be absent for those two to decide.
    unsetenv("LC_ALL");
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_TIME", "en_US.UTF-8", 1);
    EXPECT_EQ(timeLocale().identifier(), "en_US");
    unsetenv("LC_TIME");
    EXPECT_EQ(timeLocale().identifier(), "de_DE");
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(timeLocale().identifier(), "");
    EXPECT_FALSE(usesTwelveHourClock(timeLocale()));
    if (oldLang)
        setenv("LANG", saved.c_str(), 1);
    else
        unsetenv("LANG");
    // No else branch is needed, since LC_TIME was already unset above.
    if (oldTime) setenv("LC_TIME", savedTime.c_str(), 1);
}

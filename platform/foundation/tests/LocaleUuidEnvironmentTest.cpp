/*
 * Checks how locale identifiers are split and chosen from the environment, that UUIDs survive
 * printing and parsing, and that an environment flag holds its own value apart from the variable
 * it started from. Tests here set and unset real process variables, so they cannot share the
 * process with other threads reading them.
 */
#include "platform/foundation/Environment.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Uuid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using namespace foundation;

TEST(Locale, LanguageCodeIsThePartBeforeTheFirstSeparator) {
    // The first separator of either kind ends the code, so "zh-Hans_CN" is cut at the hyphen.
    // Without a separator the whole identifier is the code.
    const std::pair<const char*, const char*> cases[] = {
        {"ru_RU", "ru"}, {"en-US", "en"}, {"de", "de"}, {"zh-Hans_CN", "zh"}, {"", ""}};
    for (const auto& [id, code] : cases) EXPECT_EQ(Locale(id).languageCode(), code) << id;
}

TEST(Locale, CurrentComesFromTheEnvironment) {
    // Tests run in one thread here; nothing else reads the environment meanwhile.
    setenv("LC_ALL", "fr_CA.UTF-8", 1);
    EXPECT_EQ(Locale::current().identifier(), "fr_CA");
    // "C" names no language, so the current locale falls back to en_US.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(Locale::current().identifier(), "en_US");
    unsetenv("LC_ALL");
    setenv("LANGUAGE", "de_DE:en", 1);
    EXPECT_EQ(Locale::preferredLanguages(), (std::vector<std::string>{"de_DE", "en"}));
    unsetenv("LANGUAGE");
}

TEST(Uuid, RandomIsVersion4UpperCaseAndParsesBack) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const auto u = Uuid::random();
        const auto s = u.string();
        ASSERT_EQ(s.size(), 36u);
        // Position 14 opens the third group and holds the version digit. Position 19 opens the
        // fourth, where the top two bits are fixed at 10, leaving only 8, 9, A or B.
        EXPECT_EQ(s[14], '4');
        EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos);
        EXPECT_EQ(s.find_first_of("abcdef"), std::string::npos);
        EXPECT_EQ(Uuid::parse(s), u);
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // In turn: empty text, no dashes, a digit that is not hexadecimal, and an underscore where the
    // last dash belongs.
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                            "E621E1F8-C36C-495A-93FC_0C247A3E6E5F"})
        EXPECT_FALSE(Uuid::parse(bad)) << bad;
}

TEST(EnvironmentFlag, StartsFromPresenceThenKeepsWhatIsSet) {
    setenv("QV_TEST_FLAG_EMPTY", "", 1);
    unsetenv("QV_TEST_FLAG_ABSENT");
    EnvironmentFlag present("QV_TEST_FLAG_EMPTY"), absent("QV_TEST_FLAG_ABSENT");
    EXPECT_TRUE(present.value());  // present with an empty value counts
    EXPECT_FALSE(absent.value());
    absent.set(true);
    EXPECT_TRUE(absent.value());
    EXPECT_FALSE(env::isSet("QV_TEST_FLAG_ABSENT"));  // the environment itself is untouched
    present.set(false);
    EXPECT_FALSE(present.value());
    // Reloading drops the false set above and looks at the environment again, where the variable
    // is still present.
    present.reload();
    EXPECT_TRUE(present.value());
    EXPECT_EQ(env::get("QV_TEST_FLAG_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(env::get("QV_TEST_FLAG_ABSENT"), std::nullopt);
    unsetenv("QV_TEST_FLAG_EMPTY");
}

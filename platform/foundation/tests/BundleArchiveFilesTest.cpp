/*
 * Checks reading a bundle folder's info and resources, the round trip of keyed values through
 * encoded data, and the choice of data and cache folders. The bundle test needs the fixture under
 * QV_TEST_DATA_DIR. The main bundle and the data folder override are process-wide, so the tests
 * clear both after use.
 */
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileLocations.h"
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace foundation;
namespace fs = std::filesystem;

TEST(Bundle, ReadsInfoValuesAndFindsResourcesInsideOnly) {
    const auto bundle = Bundle::atPath(fs::path(QV_TEST_DATA_DIR) / "TestBundle");
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->shortVersionString(), "1.2.0");
    EXPECT_EQ(bundle->version(), "42");
    EXPECT_EQ(bundle->name(), "QuorvaneKYC");
    EXPECT_EQ(bundle->identifier(), "com.example.kyc");
    EXPECT_EQ(bundle->infoString("Schema"), std::nullopt);  // a number, not a string
    // The fallback is 0, so getting 3 shows that the number was really found in the dictionary.
    EXPECT_EQ(bundle->infoDictionary().value("Schema", 0), 3);

    EXPECT_TRUE(bundle->pathForResource("pic", "png", "images"));
    EXPECT_TRUE(bundle->pathForResource("strings.json"));
    // The extension may be given with or without its dot, as "png" and ".json" show.
    EXPECT_TRUE(bundle->pathForResource("strings", ".json"));
    // Climbing with "..", absolute paths and an empty name must give no path, whether they come in
    // the name or in the subfolder. This holds even when the file named exists, as /etc/passwd
    // does on a usual Unix system.
    for (const auto& [name, sub] : std::vector<std::pair<std::string, std::string>>{{"missing", ""},
                                                                                    {"../outside.txt", ""},
                                                                                    {"outside.txt", ".."},
                                                                                    {"/etc/passwd", ""},
                                                                                    {"pic.png", "/abs"},
                                                                                    {"", ""}})
        EXPECT_FALSE(bundle->pathForResource(name, {}, sub)) << name << " in " << sub;

    EXPECT_FALSE(Bundle::atPath(fs::path(QV_TEST_DATA_DIR) / "NoSuchBundle"));
    const auto plain = Bundle::atPath(QV_TEST_DATA_DIR);  // a folder without Info.json
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->infoDictionary().empty());
    EXPECT_EQ(plain->version(), std::nullopt);

    // Cleared again below so that the fixture does not stay the main bundle for later tests.
    Bundle::setMain(bundle);
    EXPECT_EQ(Bundle::main().identifier(), "com.example.kyc");
    Bundle::setMain(std::nullopt);
}

TEST(KeyedArchive, RoundTripsAndIgnoresWrongTypes) {
    KeyedArchiver nested;
    nested.encode("inner", "x");
    KeyedArchiver archiver;
    archiver.encode("flag", true);
    archiver.encode("count", 7);
    archiver.encode("ratio", 0.5);
    archiver.encode("name", "kyc");
    archiver.encode("masks", std::vector<std::string>{"a", "b"});
    archiver.encode("nested", nested);
    // An empty optional leaves no entry at all, which is why contains("gone") is false below.
    archiver.encode("gone", std::optional<std::string>{});
    const auto decoded = KeyedUnarchiver::fromData(archiver.data());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->decodeBool("flag"), true);
    EXPECT_EQ(decoded->decodeInteger("count"), 7);
    EXPECT_EQ(decoded->decodeDouble("ratio"), 0.5);
    EXPECT_EQ(decoded->decodeDouble("count"), 7.0);  // any number reads as a double
    EXPECT_EQ(decoded->decodeString("name"), "kyc");
    EXPECT_EQ(decoded->decodeStringArray("masks"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(decoded->decodeArchive("nested")->decodeString("inner"), "x");
    EXPECT_FALSE(decoded->contains("gone"));

    // Wrong types answer none.
    EXPECT_EQ(decoded->decodeBool("count"), std::nullopt);
    // Booleans and integers are kept apart in both directions: true does not read as 1, nor 7 as
    // true.
    EXPECT_EQ(decoded->decodeInteger("flag"), std::nullopt);
    // Numbers convert one way only: 7 reads as 7.0, but 0.5 is not cut down to an integer.
    EXPECT_EQ(decoded->decodeInteger("ratio"), std::nullopt);
    EXPECT_EQ(decoded->decodeString("count"), std::nullopt);
    EXPECT_EQ(decoded->decodeStringArray("name"), std::nullopt);
    EXPECT_EQ(decoded->decodeArchive("masks"), std::nullopt);
    EXPECT_EQ(decoded->decodeString("absent"), std::nullopt);
    // Elements that are not strings are dropped and the rest keep their order, while a value that
    // is no array gives none.
    EXPECT_EQ(KeyedUnarchiver::fromData(R"({"m": ["a", 1, null, "b"]})")->decodeStringArray("m"),
              (std::vector<std::string>{"a", "b"}));

    // The top level must be an object, so valid JSON such as an array or a bare string is refused
    // just like broken text.
    for (const char* bad : {"", "[1,2]", "\"text\"", "{broken"}) EXPECT_FALSE(KeyedUnarchiver::fromData(bad)) << bad;
}

TEST(FileLocations, DataFolderFollowsHostThenXdgThenHome) {
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    EXPECT_EQ(FileLocations::dataDirectory(), "/xdg/data/quorvane");
    // A relative XDG_DATA_HOME counts as unset, so the folder is built from HOME instead.
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(FileLocations::dataDirectory(), "/home/someone/.local/share/quorvane");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(FileLocations::cachesDirectory(), "/home/someone/.cache/quorvane");
    // A folder set by the host wins over the environment and is used as given, with no application
    // subfolder added.
    FileLocations::setDataDirectory("/host/data");
    EXPECT_EQ(FileLocations::dataDirectory(), "/host/data");
    FileLocations::setDataDirectory(std::nullopt);

    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto root = fs::temp_directory_path() / ("qv-files-" + std::to_string(::getpid()));
    const auto deep = root / "a" / "b";
    ASSERT_TRUE(FileLocations::ensureDirectory(deep));
    // Only the owner gets access, mode 0700; the mask leaves out the special bits.
    EXPECT_EQ(fs::status(deep).permissions() & fs::perms::all, fs::perms::owner_all);
    // Asking again for a folder that exists succeeds, so callers need not check first.
    EXPECT_TRUE(FileLocations::ensureDirectory(deep));
    fs::remove_all(root);
}

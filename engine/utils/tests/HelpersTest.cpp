/*
 * Checks the small helpers for Base64, masks, whole-file reads and path splitting. Base64 and mask
 * cases are mostly tables of input and expected result, while the file reads use a TempDir and are
 * judged by status code and output string.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/utils/Base64.h"
#include "engine/utils/PathName.h"
#include "engine/utils/ReadFile.h"
#include "engine/utils/StringMask.h"
#include "engine/utils/tests/TempDir.h"

using nq::utils::DecodeBase64;
using nq::utils::EncodeBase64;

namespace {
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string Encode(const std::string& s) {
    return EncodeBase64(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}
}  // namespace

TEST(Base64, EncodesWithPadding) {
    // One leftover byte pads with "==", two with "=", three need none. The bytes fb ff bf split
    // into the values 62, 63, 62, 63 and so reach '+' and '/'.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
        {std::string("\0", 1), "AA=="},
    };
    for (const auto& [plain, encoded] : cases) EXPECT_EQ(Encode(plain), encoded);
    // A null pointer gives an empty string even when the length is not zero.
    EXPECT_EQ(EncodeBase64(nullptr, 3), "");
}

TEST(Base64, DecodesCompleteGroupsAndRejectsForeignCharacters) {
    // An incomplete last group is merely dropped, but a line break, a space or the URL-style '-'
    // and '_' empty the whole result.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Zm9vYmFy", "foobar"},
        {"Zm9vYmFyZm", "foobar"},  // two trailing characters: no
                                   // complete group
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v\nYmFy", ""},
        {"Zm9v YmFy", ""},
        {"Zm9vYmFy\n", ""},
        {"-_-_", ""},
        {"Zm9v\xc3\xa9", ""},
    };
    for (const auto& [encoded, plain] : cases) EXPECT_EQ(DecodeBase64(encoded), Bytes(plain)) << encoded;
}

TEST(Base64, RoundTripsEveryLength) {
    // The fixed seed makes a failing length reproducible.
    std::mt19937 rng(7);
    // Lengths 0 to 69 meet each remainder modulo 3, and with it each form of padding.
    for (std::size_t n = 0; n < 70; ++n) {
        std::string bytes(n, '\0');
        for (auto& b : bytes) b = static_cast<char>(rng());
        EXPECT_EQ(DecodeBase64(Encode(bytes)), Bytes(bytes)) << n;
    }
}

TEST(StringMaskHasElement, MatchesOnlyWholeItemsAtTheFirstOccurrence) {
    struct Case {
        const char* mask;
        const char* element;
        bool found;
    };
    // "refinder2" fails on the character after the match, "xab|ab" on the one before it.
    const Case cases[] = {
        {"refinder|objed", "refinder", true},
        {"objed|refinder", "refinder", true},
        {"refinder2", "refinder", false},
        {"", "", true},
        {"|x", "", true},
        {"x", "", false},
        {"xab|ab", "ab", false},
        {"a|b|c", "b", true},
        {"ab", "abc", false},
        {"objed", "objed", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nq::utils::StringMaskHasElement(c.mask, c.element, '|'), c.found) << c.mask << " / " << c.element;
}

TEST(ReadFile, StatusCodesAndUnchangedOutputOnFailure) {
    TempDir dir;
    // Both readers must return the zero byte and "\r\n" unchanged, so the text reader converts no
    // line ends.
    const std::string binary("x\0y\r\n", 5);
    const std::string file = dir.Write("f.bin", binary);
    // The three failing calls must leave this text in place.
    std::string out = "untouched";
    EXPECT_EQ(nq::utils::ReadTextFileToMemory(nullptr, out), -1);
    EXPECT_EQ(nq::utils::ReadBinaryFileToMemory((dir.path() / "missing").c_str(), out), -5);
    // A folder exists but is no readable file; it gets the same -5 as a missing path.
    EXPECT_EQ(nq::utils::ReadTextFileToMemory(dir.path().c_str(), out), -5);
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(nq::utils::ReadBinaryFileToMemory(file.c_str(), out), 0);
    EXPECT_EQ(out, binary);
    EXPECT_EQ(nq::utils::ReadTextFileToMemory(file.c_str(), out), 0);
    EXPECT_EQ(out, binary);
}

TEST(PathName, SplitsAtTheLastSeparator) {
    // The cast selects the constructor taking a C string.
    const nq::pathname none(static_cast<const char*>(nullptr));
    EXPECT_TRUE(none.full.empty() && none.directory.empty() && none.filename.empty());
    // The later separator wins whichever kind it is: '\\' at index 3 beats '/' at 1.
    const nq::pathname mixed("a/b\\c.json");
    EXPECT_EQ(mixed.directory, "a/b");
    EXPECT_EQ(mixed.filename, "c.json");
}

/*
 * Checks the encoder against known pairs and runs the strict and lenient decoders on the same
 * texts, first where both must agree, then where strict gives nothing and lenient returns what it
 * could read.
 */
#include "platform/foundation/Base64.h"

#include <gtest/gtest.h>

namespace foundation {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesPaddedAndBothReadersTakeItBack) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\xfd", "//79"}};
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(bytesOf(plain)), encoded);
        EXPECT_EQ(base64DecodeStrict(encoded), bytesOf(plain)) << encoded;
        EXPECT_EQ(base64DecodeLenient(encoded), bytesOf(plain)) << encoded;
    }
}

TEST(Base64, StrictRefusesWhatLenientSkips) {
    struct Case {
        const char* text;
        std::string lenient;
    };
    // "abc" carries 18 bits, which make the bytes 0x69 and 0xB7 with two bits dropped. Padding
    // ends the lenient reading instead of being skipped: "a=bc" leaves six bits, too few for a
    // byte.
    const Case cases[] = {
        {"abc", "i\xb7"},            // not a multiple of four
        {"ab!d", "i\xb7"},           // a character outside the alphabet
        {"a=bc", ""},                // padding in the middle
        {"=AAA", ""},                // padding first
        {"Zm9v\r\nYmFy", "foobar"},  // a line break
        {"Zm9v Ym Fy*", "foobar"},   // spaces and punctuation
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(base64DecodeStrict(c.text)) << c.text;
        EXPECT_EQ(base64DecodeLenient(c.text), bytesOf(c.lenient)) << c.text;
    }
}

}  // namespace
}  // namespace foundation

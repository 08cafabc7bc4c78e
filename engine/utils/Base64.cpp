/*
 * Converts between bytes and Base64 text by passing 24 bits at a time through an integer, as three
 * bytes on one side and four letters on the other. Both directions share one alphabet: the encoder
 * indexes it directly, and the decoder uses an inverse table built from it at compile time, so the
 * two cannot drift apart.
 */
#include "engine/utils/Base64.h"

#include <array>

namespace nq::utils {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> MakeDecodeTable() {
    std::array<int, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    // Padding counts as six zero bits, so it passes the validity test and keeps the group of four
    // aligned; the decoder then looks at the text itself to drop the padded bytes.
    table['='] = 0;
    return table;
}

constexpr std::array<int, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string EncodeBase64(const std::uint8_t* data, std::size_t size) {
    std::string out;
    if (data == nullptr || size == 0) return out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 letters.
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const std::uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes are left. The single byte 0x4D gives v = 0x4D0000, whose top two sextets
    // are 19 and 16, so the output is "TQ==".
    if (i < size) {
        const bool two = i + 1 < size;
        const std::uint32_t v = (data[i] << 16) | (two ? data[i + 1] << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += two ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::vector<std::uint8_t> DecodeBase64(const std::string& text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t acc = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int v = kDecode[static_cast<unsigned char>(text[i])];
        // One bad character discards everything decoded so far.
        if (v < 0) return {};
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        if (i % 4 == 3) {
            out.push_back(static_cast<std::uint8_t>(acc >> 16));
            if (text[i - 1] != '=') out.push_back(static_cast<std::uint8_t>(acc >> 8));
            if (text[i] != '=') out.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
        }
    }
    return out;
}

}  // namespace nq::utils

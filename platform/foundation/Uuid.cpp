/*
 * Converts between sixteen raw bytes and the 36-character text form, and fills the bytes from a
 * random generator. Parsing and printing use the same layout, high nibble first with dashes at the
 * same places, so printed text parses back to an equal value.
 */
#include "platform/foundation/Uuid.h"

#include <random>

namespace foundation {

Uuid Uuid::random() {
    // One engine per thread, seeded from the system's entropy source.
    thread_local std::mt19937_64 engine{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    Uuid u;
    // Each 64-bit draw fills eight bytes, lowest byte first, so two draws cover all sixteen.
    for (int i = 0; i < 16; i += 8) {
        const auto v = engine();
        for (int b = 0; b < 8; ++b) u.bytes_[i + b] = static_cast<std::uint8_t>(v >> (8 * b));
    }
    u.bytes_[6] = static_cast<std::uint8_t>((u.bytes_[6] & 0x0F) | 0x40);  // version 4
    u.bytes_[8] = static_cast<std::uint8_t>((u.bytes_[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return u;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    Uuid u;
    int nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return std::nullopt;
        // Digits are ORed in, which relies on the bytes starting at zero: for "E6", E gives 0xE0
        // and 6 makes it 0xE6. Length 36 less four dashes leaves 32 digits, so the index stays
        // below 16.
        u.bytes_[nibble / 2] = static_cast<std::uint8_t>(u.bytes_[nibble / 2] | (nibble % 2 ? v : v << 4));
        ++nibble;
    }
    return u;
}

std::string Uuid::string() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
        s += kHex[bytes_[i] >> 4];
        s += kHex[bytes_[i] & 15];
    }
    return s;
}

}  // namespace foundation

#pragma once
// Base64 of the standard alphabet, written without line breaks and padded, read in two ways.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

std::string base64Encode(std::span<const std::uint8_t> bytes);
// Only text of the alphabet padded to a multiple of four characters; none for anything else.
std::optional<std::vector<std::uint8_t>> base64DecodeStrict(std::string_view text);
// Skips every character outside the alphabet (line breaks, spaces, a data URL's prefix) and stops
// at the first '='; bits left over at the end are dropped.
std::vector<std::uint8_t> base64DecodeLenient(std::string_view text);

}  // namespace foundation

#pragma once
// Base64 without line breaks. Decoding skips every character outside the alphabet (line
// breaks, spaces, a data-URL prefix's punctuation) and stops at padding.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

std::string qv_base64Encode(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> qv_base64Decode(std::string_view text);

#pragma once
// Base64 without line breaks. Decoding skips every character outside the alphabet (line
// breaks, spaces, a data-URL prefix's punctuation) and stops at padding.
#include "platform/foundation/Base64.h"

inline std::string qv_base64Encode(std::span<const std::uint8_t> bytes) { return foundation::base64Encode(bytes); }
inline std::vector<std::uint8_t> qv_base64Decode(std::string_view text) {
    return foundation::base64DecodeLenient(text);
}

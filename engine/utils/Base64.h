#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nq::utils {

// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string EncodeBase64(const std::uint8_t* data, std::size_t size);
// Empty for an empty text and for any character outside the alphabet and '=' (white space and
// the URL-safe letters included). Characters after the last complete group of four are ignored.
std::vector<std::uint8_t> DecodeBase64(const std::string& text);

}  // namespace nq::utils

#pragma once
// Splits a fuzz input into a short head line and the bytes after it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

struct Split {
    std::string_view head;  // up to the first '\n' (at most 128 bytes)
    std::string_view rest;  // after it; the whole input when there is no '\n' early enough
};

inline Split SplitHead(const std::uint8_t* data, std::size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const auto nl = all.substr(0, 129).find('\n');
    if (nl == std::string_view::npos) return {{}, all};
    return {all.substr(0, nl), all.substr(nl + 1)};
}

}  // namespace fuzz

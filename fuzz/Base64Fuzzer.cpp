// The Base64 readers: any text is read without reading past it, and what is written is read back
// the same by both readers (the engine's codec too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/utils/Base64.h"
#include "platform/foundation/Base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)nq::utils::DecodeBase64(std::string(text));
    const auto strict = foundation::base64DecodeStrict(text);
    const auto lenient = foundation::base64DecodeLenient(text);
    // Text the strict reader takes is read the same by the lenient one.
    if (strict && *strict != lenient) std::abort();
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (nq::utils::DecodeBase64(nq::utils::EncodeBase64(data, size)) != bytes && size > 0) std::abort();
    const std::string encoded = foundation::base64Encode(std::span<const std::uint8_t>(data, size));
    if (foundation::base64DecodeStrict(encoded) != bytes) std::abort();
    if (foundation::base64DecodeLenient(encoded) != bytes) std::abort();
    return 0;
}

// Both Base64 codecs: decoding any text never reads past it, and encoding then decoding gives
// the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/utils/Base64.h"
#include "sdk/core/image/QVBase64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)nq::utils::DecodeBase64(text);
    (void)qv_base64Decode(text);
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (nq::utils::DecodeBase64(nq::utils::EncodeBase64(data, size)) != bytes && size > 0) std::abort();
    if (qv_base64Decode(qv_base64Encode(std::span<const std::uint8_t>(data, size))) != bytes) std::abort();
    return 0;
}

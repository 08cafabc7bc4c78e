// The reference service's multipart reader. Input: a Content-Type line, then the body. Every body
// is read in full or refused with a reason; parts lie inside the body.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/FuzzInput.h"
#include "tools/reference-service/MultipartParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [contentType, body] = fuzz::SplitHead(data, size);
    const auto result = refservice::parseMultipart(contentType, body);
    std::size_t total = 0;
    for (const auto& part : result.parts) total += part.body.size();
    if (total > body.size()) std::abort();
    if (const auto boundary = refservice::multipartBoundary(contentType))
        (void)refservice::parseMultipartBody(*boundary, body);
    return 0;
}

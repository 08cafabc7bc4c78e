// Encoded pictures: any bytes decode within the pixel limit or are refused with a negative status.
#include <cstddef>
#include <cstdint>

#include "engine/image/ImageLoading.h"
#include "platform/minimg/MinImg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    MinImg image{};
    if (nq::utils::LoadImageData(&image, data, size) >= 0) FreeMinImage(&image);
    return 0;
}

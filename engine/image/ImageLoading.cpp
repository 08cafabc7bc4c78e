/*
 * Loads and scales images through the image kit, handing pixels to the caller only when the steps
 * succeed and freeing them when a later step fails.
 */
#include "engine/image/ImageLoading.h"

namespace nq::utils {

namespace {

// `props` fills a local header with the image's layout, the allocation gives it pixels, and `load`
// decodes into them. `image` is assigned last, so any failure leaves it as it was.
template <typename Props, typename Load>
int LoadWith(MinImg* image, Props props, Load load) {
    MinImg header;
    int status = props(&header);
    if (status != MIN_OK) return status;
    status = AllocMinImage(&header);
    if (status != MIN_OK) return status;
    status = load(&header);
    if (status != MIN_OK) {
        // Only the local header knows these pixels, so they would leak without this.
        FreeMinImage(&header);
        return status;
    }
    *image = header;
    return MIN_OK;
}

}  // namespace

int LoadImage(MinImg* image, const char* path) {
    if (!image || !path) return MIN_BAD_ARGS;
    if (image->data) return MIN_BAD_ARGS;  // loading over pixels would leak them
    return LoadWith(
        image, [&](MinImg* h) { return GetMinImageFileProps(path, h); },
        [&](const MinImg* h) { return LoadMinImage(path, h); });
}

int LoadImageData(MinImg* image, const void* bytes, std::size_t size) {
    if (!image || !bytes) return MIN_BAD_ARGS;
    if (image->data) return MIN_BAD_ARGS;
    return LoadWith(
        image, [&](MinImg* h) { return GetMinImageMemoryProps(bytes, size, h); },
        [&](const MinImg* h) { return LoadMinImageFromMemory(bytes, size, h); });
}

int ResizeImage(MinImg* dst, const MinImg* src, const nq::size2<int>& size) {
    if (!dst || !src || size.width <= 0 || size.height <= 0) return MIN_BAD_ARGS;
    int status = CloneResizedMinImagePrototype(dst, src, size.width, size.height);
    if (status != MIN_OK) return status;
    status = ScaleImage(dst, src, QO_PIXEL);
    // The prototype call has already allocated dst's pixels by now.
    if (status != MIN_OK) FreeMinImage(dst);
    return status;
}

}  // namespace nq::utils

#include "engine/objed/detail/ImagePoolItem.h"

#include <algorithm>

#include "platform/minimg/MinImg.h"

namespace objed {

ImagePoolItem::ImagePoolItem() : buffer_(std::make_unique<MinImg>()), view_(std::make_unique<MinImg>()) {}

ImagePoolItem::~ImagePoolItem() { FreeMinImage(buffer_.get()); }

MinImg* ImagePoolItem::image(int width, int height, int channels, int type) {
    MinImg& buffer = *buffer_;
    if (width <= 0 || height <= 0 || channels <= 0) {
        *view_ = MinImg{};
        return view_.get();
    }
    if (!buffer.data || buffer.width < width || buffer.height < height || buffer.type != type ||
        buffer.channels != channels) {
        // Grown to hold the old size too: images of both orientations (a card and its quarter
        // turn) then share one buffer and one row stride instead of replacing it in turn. Not
        // when the box of both would be much larger than the two (a long strip and its turn).
        int allocatedWidth = width, allocatedHeight = height;
        if (buffer.data && buffer.type == type && buffer.channels == channels) {
            const int w = std::max(width, buffer.width), h = std::max(height, buffer.height);
            const long long both = 1LL * width * height + 1LL * buffer.width * buffer.height;
            if (1LL * w * h <= 2 * both) allocatedWidth = w, allocatedHeight = h;
        }
        FreeMinImage(&buffer);
        *view_ = MinImg{};
        if (NewMinImagePrototype(&buffer, allocatedWidth, allocatedHeight, channels, static_cast<MinTyp>(type), true) <
                0 ||
            !buffer.data) {
            FreeMinImage(&buffer);
            return view_.get();
        }
        // Zeroed so that an operation that cannot run leaves defined pixels behind.
        ZeroFillMinImage(&buffer);
    }
    if (GetMinImageRegion(view_.get(), &buffer, 0, 0, width, height) < 0) *view_ = MinImg{};
    return view_.get();
}

}  // namespace objed

#include "engine/objed/detail/ImagePoolItem.h"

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
        FreeMinImage(&buffer);
        *view_ = MinImg{};
        if (NewMinImagePrototype(&buffer, width, height, channels, static_cast<MinTyp>(type), true) < 0 ||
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

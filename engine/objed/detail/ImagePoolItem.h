#pragma once
// One entry of an image pool: a buffer that owns pixel memory and a view of its top-left region
// of the size last asked for. The view record never moves; its address is what the pool hands out.

#include <memory>

struct MinImg;

namespace objed {

class ImagePoolItem {
public:
    ImagePoolItem();
    ImagePoolItem(const ImagePoolItem&) = delete;
    ImagePoolItem& operator=(const ImagePoolItem&) = delete;
    virtual ~ImagePoolItem();

    // Makes the view width x height (reallocating the buffer when it is empty, too small or of
    // another format; new pixels are zero) and returns it. A failed allocation or an empty size
    // leaves the view without pixels.
    MinImg* image(int width, int height, int channels, int type);
    MinImg* view() { return view_.get(); }

private:
    std::unique_ptr<MinImg> buffer_;
    std::unique_ptr<MinImg> view_;
};

}  // namespace objed

#pragma once
// The kit's bridge to OpenCV (not part of the kit's interface): depths, Mats over images' memory,
// and OpenCV's exceptions as kit statuses.

#include "platform/minimg/MinImg.h"

#include <opencv2/core.hpp>

#include <new>

namespace minimg_detail {

// The OpenCV depth of a kit type; -1 for TYP_UINT32 and the 64-bit integers, which have none.
int cvDepth(MinTyp type);
bool cvSupported(const MinImg* img);

// A Mat over the image's memory. A negative stride is reported through `flipped`: the Mat then
// starts at the lowest row in memory, so its rows are the image's rows in reverse.
cv::Mat rawMat(const MinImg* img, bool& flipped);
// The image's pixels in top-down order (a copy only for negative strides).
cv::Mat inputMat(const MinImg* img);
// A header over an image's rows with each pixel as `pixelBytes` bytes; empty for bottom-up rows.
cv::Mat pixelMat(const MinImg* img, int pixelBytes);

// A writable top-down Mat for an image; for negative strides a working copy that commit() writes
// back.
class OutputMat {
public:
    explicit OutputMat(const MinImg* img);
    cv::Mat& mat() { return work_; }
    // False when OpenCV replaced the buffer instead of writing into it.
    bool commit();

private:
    cv::Mat view_, work_;
    bool flipped_ = false;
    const uchar* data_ = nullptr;
};

int statusOf(const cv::Exception& e);

// Runs an OpenCV operation, turning its exceptions into statuses so that none leaves the kit.
template <typename F>
int cvGuarded(F&& f) noexcept {
    try {
        return f();
    } catch (const cv::Exception& e) {
        return statusOf(e);
    } catch (const std::bad_alloc&) {
        return MIN_NO_MEMORY;
    } catch (...) {
        return MIN_INTERNAL_ERROR;
    }
}

}  // namespace minimg_detail

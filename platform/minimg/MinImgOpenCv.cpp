// The kit's bridge to OpenCV.

#include "platform/minimg/MinImgOpenCv.h"
#include "platform/minimg/MinImgDetail.h"

#include <opencv2/core.hpp>

namespace minimg_detail {

// Wraps kit images as OpenCV Mats and maps types and errors between the two. cvDepth and
// cvSupported tell whether an image can be wrapped, which has to hold before rawMat builds a Mat
// type from the depth. inputMat and OutputMat build on rawMat and flip bottom-up rows; for output,
// OpenCV writes into mat() and commit() must follow, as a flipped image receives its pixels only
// there.
int cvDepth(MinTyp type) {
    switch (type) {
        case TYP_UINT8:
            return CV_8U;
        case TYP_INT8:
            return CV_8S;
        case TYP_UINT16:
            return CV_16U;
        case TYP_INT16:
            return CV_16S;
        case TYP_INT32:
            return CV_32S;
        case TYP_REAL32:
            return CV_32F;
        case TYP_REAL64:
            return CV_64F;
        default:
            return -1;
    }
}

bool cvSupported(const MinImg* img) { return cvDepth(img->type) >= 0 && img->channels <= CV_CN_MAX; }

cv::Mat rawMat(const MinImg* img, bool& flipped) {
    const int cvType = CV_MAKETYPE(cvDepth(img->type), img->channels);
    flipped = img->stride < 0 && img->height > 1;
    if (isEmpty(img)) return cv::Mat(img->height, img->width, cvType);
    size_t step = static_cast<size_t>(img->stride < 0 ? -static_cast<int64_t>(img->stride) : img->stride);
    // A single row has no next one to step to, so its stride may be anything; its own byte count
    // gives the Mat a valid step.
    if (img->height == 1) step = static_cast<size_t>(rowBytes(img));
    uint8_t* first = flipped ? row(img, img->height - 1) : img->data;
    return cv::Mat(img->height, img->width, cvType, first, step);
}

cv::Mat inputMat(const MinImg* img) {
    bool flipped = false;
    cv::Mat m = rawMat(img, flipped);
    if (!flipped) return m;
    cv::Mat upright;
    cv::flip(m, upright, 0);
    return upright;
}

cv::Mat pixelMat(const MinImg* img, int pixelBytes) {
    if (img->stride <= 0 || isEmpty(img)) return {};
    return cv::Mat(img->height, img->width, CV_8UC(pixelBytes), img->data, static_cast<size_t>(img->stride));
}

OutputMat::OutputMat(const MinImg* img) {
    view_ = rawMat(img, flipped_);
    if (flipped_)
        cv::flip(view_, work_, 0);
    else
        work_ = view_;
    data_ = work_.data;
}

bool OutputMat::commit() {
    // OpenCV reallocates a destination whose size or type does not fit. The result then lies
    // outside the image's memory, which the changed pointer reveals.
    if (work_.data != data_) return false;
    if (flipped_) cv::flip(work_, view_, 0);
    return true;
}

int statusOf(const cv::Exception& e) {
    switch (e.code) {
        case cv::Error::StsNoMem:
            return MIN_NO_MEMORY;
        case cv::Error::StsNotImplemented:
            return MIN_NOT_IMPLEMENTED;
        case cv::Error::StsUnsupportedFormat:
            return MIN_NOT_SUPPORTED;
        case cv::Error::StsBadArg:
        case cv::Error::StsBadSize:
        case cv::Error::StsOutOfRange:
            return MIN_BAD_ARGS;
        default:
            return MIN_INTERNAL_ERROR;
    }
}

}  // namespace minimg_detail

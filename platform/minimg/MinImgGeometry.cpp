// Resampling, warps and morphology of the kit.
//
// OpenCV does the work where its result is the kit's. Destinations are checked before OpenCV
// sees them, because an OutputArray of the wrong size or type would silently reallocate; each
// call still verifies that OpenCV wrote into the caller's pixels.

#include "platform/minimg/MinImg.h"
#include "platform/minimg/MinImgDetail.h"
#include "platform/minimg/MinImgOpenCv.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>

using namespace minimg_detail;

namespace {

// The target size comes from the destination itself, so cv::resize has no reason to reallocate; a
// failed commit() is reported as an internal error.
int resizeInto(const MinImg* dst, const cv::Mat& src, int interpolation) {
    OutputMat out(dst);
    cv::resize(src, out.mat(), out.mat().size(), 0, 0, interpolation);
    return out.commit() ? MIN_OK : MIN_INTERNAL_ERROR;
}

// Takes the maximum (dilate) or minimum (erode) over a window reaching rx and ry pixels to each
// side. When both images share a pixel pointer the source is cloned first, so the filter reads
// unmodified pixels.
int morphology(const MinImg* dst, const MinImg* src, int rx, int ry, BorderOption border, bool dilate) {
    return cvGuarded([&] {
        if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
        if (rx < 0 || ry < 0) return MIN_BAD_ARGS;
        if (border != BO_VOID) return MIN_NOT_IMPLEMENTED;
        if (!cvSupported(src)) return MIN_NOT_SUPPORTED;
        // Tested after the type, so an unsupported type is refused even for an empty image.
        if (isEmpty(src)) return MIN_OK;
        // Radii 1 and 2 give a window 3 wide and 5 high; radii of 0 give a single pixel, which
        // leaves the image as it is.
        const cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * rx + 1, 2 * ry + 1));
        // The default border value of OpenCV's morphology is neutral, so outside pixels take no part.
        const cv::Mat in = dst->data == src->data ? inputMat(src).clone() : inputMat(src);
        OutputMat out(dst);
        if (dilate)
            cv::dilate(in, out.mat(), kernel);
        else
            cv::erode(in, out.mat(), kernel);
        return out.commit() ? MIN_OK : MIN_INTERNAL_ERROR;
    });
}

}  // namespace

// Chooses the interpolation for each axis separately: area averaging where the size shrinks or
// stays, and the one picked by quality where it grows. Quality therefore has no effect on pure
// shrinking.
int ScaleImage(const MinImg* dst, const MinImg* src, QualityOption quality) {
    return cvGuarded([&] {
        if (!valid(dst) || !valid(src) || dst->channels != src->channels || dst->type != src->type) return MIN_BAD_ARGS;
        if (quality != QO_PIXEL && quality != QO_SUBPIXEL) return MIN_BAD_ARGS;
        if (sameSize(dst, src)) return CopyMinImage(dst, src);
        // The order matters: an empty destination needs no source pixels and succeeds, while a
        // non-empty one cannot be filled from an empty source.
        if (isEmpty(dst)) return MIN_OK;
        if (isEmpty(src)) return MIN_BAD_ARGS;
        if (!cvSupported(src)) return MIN_NOT_SUPPORTED;
        const int enlarge = quality == QO_PIXEL ? cv::INTER_NEAREST_EXACT : cv::INTER_LINEAR;
        const int wInterp = dst->width <= src->width ? cv::INTER_AREA : enlarge;
        const int hInterp = dst->height <= src->height ? cv::INTER_AREA : enlarge;
        // A false return has written nothing, so OpenCV can still take over. Halving both sides
        // goes that way, since its factors are whole; 300 to 200 on both axes is handled here.
        if (src->type == TYP_UINT8 && wInterp == cv::INTER_AREA && hInterp == cv::INTER_AREA && shrinkByAreas(dst, src))
            return MIN_OK;
        const cv::Mat in = inputMat(src);
        if (wInterp == hInterp || dst->width == src->width || dst->height == src->height) {
            // An unchanged axis has no say, so one resize with the other axis's rule is enough:
            // 100x50 to 100x80 uses hInterp.
            const int interp = dst->width == src->width ? hInterp : wInterp;
            return resizeInto(dst, in, interp);
        }
        // Each axis by its own rule: first along the rows, then down the columns.
        cv::Mat mid;
        // Reached only when one axis shrinks and the other grows. For 100x50 to 50x80, mid is
        // 50x50 by area averaging, and the second step enlarges its height to 80.
        cv::resize(in, mid, cv::Size(dst->width, src->height), 0, 0, wInterp);
        return resizeInto(dst, mid, hInterp);
    });
}

// The matrix is nine doubles in row order and maps destination positions to source positions. A
// pure shift with matrix[2] = 10 makes destination pixel (0, 0) read source pixel (10, 0), so the
// picture moves left.
int ProjectiveTransformImage(const MinImg* dst, const MinImg* src, const double* matrix, const void* background,
                             QualityOption quality) {
    return cvGuarded([&] {
        if (!valid(dst) || !valid(src) || !matrix || dst->channels != src->channels || dst->type != src->type) {
            return MIN_BAD_ARGS;
        }
        if (quality != QO_PIXEL && quality != QO_SUBPIXEL) return MIN_BAD_ARGS;
        for (int i = 0; i < 9; ++i) {
            if (!std::isfinite(matrix[i])) return MIN_BAD_ARGS;
        }
        if (isEmpty(dst)) return MIN_OK;
        // cv::Scalar has four elements, which bounds the channels a background colour can carry.
        if (!cvSupported(src) || src->channels > 4 || src->type == TYP_INT8) return MIN_NOT_SUPPORTED;
        // A warp reads source pixels at arbitrary positions, so writing over them on the way would
        // corrupt later reads.
        if (dst->data == src->data) return MIN_BAD_ARGS;
        cv::Scalar value;
        if (background) {
            const uint8_t* px = static_cast<const uint8_t*>(background);
            const int size = GetMinTypeSize(src->type);
            for (int c = 0; c < src->channels; ++c) {
                // The background is one packed pixel of the source's type: three 16-bit channels
                // lie at bytes 0, 2 and 4.
                const uint8_t* p = px + c * size;
                switch (src->type) {
                    case TYP_UINT8:
                        value[c] = *p;
                        break;
                    case TYP_UINT16:
                        value[c] = *reinterpret_cast<const uint16_t*>(p);
                        break;
                    case TYP_INT16:
                        value[c] = *reinterpret_cast<const int16_t*>(p);
                        break;
                    case TYP_INT32:
                        value[c] = *reinterpret_cast<const int32_t*>(p);
                        break;
                    case TYP_REAL32:
                        value[c] = *reinterpret_cast<const float*>(p);
                        break;
                    default:
                        value[c] = *reinterpret_cast<const double*>(p);
                }
            }
        }
        if (isEmpty(src)) {
            // Every destination pixel falls outside an empty source.
            return background ? FillMinImage(dst, background) : MIN_OK;
        }
        // A header over the caller's nine doubles, not a copy; the const_cast only satisfies the
        // constructor, and the warps just read the matrix.
        const cv::Mat m(3, 3, CV_64F, const_cast<double*>(matrix));
        const int interp = (quality == QO_PIXEL ? cv::INTER_NEAREST : cv::INTER_LINEAR) | cv::WARP_INVERSE_MAP;
        const cv::Mat in = inputMat(src);
        OutputMat out(dst);
        if (background) {
            cv::warpPerspective(in, out.mat(), m, out.mat().size(), interp, cv::BORDER_CONSTANT, value);
        } else {
            // Without a background only the pixels whose source position lies inside the image are
            // written; their interpolation repeats the edge pixels (OpenCV's transparent border would
            // also skip the pixels next to the last row and column).
            cv::Mat warped, inside;
            cv::warpPerspective(in, warped, m, out.mat().size(), interp, cv::BORDER_REPLICATE);
            // A source-sized mask of 255. Warped with the same matrix and a zero border, it stays
            // non-zero just where the nearest source position is a real pixel.
            const cv::Mat all(in.size(), CV_8UC1, cv::Scalar(255));
            cv::warpPerspective(all, inside, m, out.mat().size(), cv::INTER_NEAREST | cv::WARP_INVERSE_MAP,
                                cv::BORDER_CONSTANT, cv::Scalar(0));
            // Copies only where the mask is set, so the other destination pixels keep their
            // earlier values.
            warped.copyTo(out.mat(), inside);
        }
        return out.commit() ? MIN_OK : MIN_INTERNAL_ERROR;
    });
}

// Passes the 3x3 array on as its nine consecutive doubles; a null matrix stays null and is
// rejected there.
int ProjectiveTransformImage(const MinImg* dst, const MinImg* src, const double (*matrix)[3], const void* background,
                             QualityOption quality) {
    return ProjectiveTransformImage(dst, src, matrix ? &matrix[0][0] : nullptr, background, quality);
}

int DilateImage(const MinImg* dst, const MinImg* src, int rx, int ry, BorderOption border, const void*) {
    return morphology(dst, src, rx, ry, border, true);
}

int ErodeImage(const MinImg* dst, const MinImg* src, int rx, int ry, BorderOption border, const void*) {
    return morphology(dst, src, rx, ry, border, false);
}

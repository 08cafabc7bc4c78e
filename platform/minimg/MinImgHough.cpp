// The fast Hough transform of the kit: a native one for near-horizontal lines of 8-bit images
// (its vector paths in MinImgHoughSse2.cpp and MinImgHoughAvx2.cpp), OpenCV's for the rest, and
// the conversion of a cell to its line.

#include "platform/minimg/MinImg.h"
#include "platform/minimg/MinImgDetail.h"
#include "platform/minimg/MinImgOpenCv.h"
#include "platform/minimg/MinImgVector.h"

#include <opencv2/core.hpp>
#include <opencv2/ximgproc/fast_hough_transform.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace minimg_detail;

namespace {

int fhtRows(int angleRange, int width, int height) {
    switch (angleRange) {
        case FHT_AR_45_90:
        case FHT_AR_90_135:
            return width;
        case FHT_AR_315_45:
            return 2 * height - 1;
        case FHT_AR_45_135:
            return 2 * width - 1;
        default:
            return -1;
    }
}

int fhtOperation(int operation) {
    switch (operation) {
        case FHT_OP_MIN:
            return cv::ximgproc::FHT_MIN;
        case FHT_OP_MAX:
            return cv::ximgproc::FHT_MAX;
        case FHT_OP_AVE:
            return cv::ximgproc::FHT_AVE;
        case FHT_OP_SUM:
            return cv::ximgproc::FHT_ADD;
        default:
            return -1;
    }
}

// Native fast Hough transform of near-horizontal lines (lines within 45 degrees of horizontal,
// summed, deskewed) of a one-channel 8-bit image into 16-bit cells, the layout of ximgproc's.
//
// A line of falling shift s over n columns is built from the line of shift
// round(s (n1 - 1) / (n - 1)) over the left n1 = n / 2 columns and the line of shift
// sr = round(s (n2 - 1) / (n - 1)) over the right n2 columns, started s - sr rows lower.
// Partial sums are kept for every start row o from -(w - 1) to h - 1 (index o + w - 1), so a
// node's row s holds, per start row, the sum along its line of shift s; the rows of a node
// over columns x0 .. x0 + n - 1 are the rows x0 .. x0 + n - 1 of one of two buffers of w
// rows, children and parent alternating. Sums saturate at 65535 like the 16-bit cells; with
// no negative terms that is the exact sum clamped once.
class HoughLines {
public:
    // flipped: the lines of the image turned upside down, i.e. the rising lines of src.
    // columns: the source transposed (row x holds column x), so that a leaf reads one row.
    HoughLines(const MinImg* src, const uint8_t* columns, bool flipped, std::vector<uint16_t>& buf0,
               std::vector<uint16_t>& buf1)
        : columns_(columns), w_(src->width), h_(src->height), len_(src->width + src->height - 1), flipped_(flipped) {
        const size_t size = static_cast<size_t>(w_) * len_;
        if (buf0.size() < size) buf0.resize(size);
        if (buf1.size() < size) buf1.resize(size);
        buf_[0] = buf0.data();
        buf_[1] = buf1.data();
        Node(0, w_, 0);
    }
    int length() const { return len_; }
    // Sums of the lines of shift s by start row o at index o + w - 1.
    const uint16_t* Sums(int s) const { return buf_[0] + static_cast<size_t>(s) * len_; }

private:
    uint16_t* Row(int depth, int r) { return buf_[depth & 1] + static_cast<size_t>(r) * len_; }

    // A line over n columns covers rows o .. o + n - 1 at most, so the sums of start rows above
    // -(n - 1) (indices below w - n) are zero. Only the n + 1 of them that the parent node reads
    // (it spans at most 2 n + 1 columns) are written; the rest of the row is never read.
    void Node(int x0, int n, int depth) {
        const int lo = w_ - n, zeros = std::max(0, lo - (n + 1));
        if (n == 1) {
            uint16_t* out = Row(depth, x0);
            if (zeros < w_ - 1) std::fill(out + zeros, out + w_ - 1, uint16_t{0});
            const uint8_t* column = columns_ + static_cast<size_t>(x0) * h_;
            uint16_t* cells = out + w_ - 1;
            if (flipped_) {
                int y = 0;
#if defined(QV_SIMD_X86)
                if (avx2_) y = minimg_vector::widenReversedAvx2(cells, column + h_ - 1, h_);
#endif
                for (; y < h_; ++y) cells[y] = column[h_ - 1 - y];
            } else
                for (int y = 0; y < h_; ++y) cells[y] = column[y];
            return;
        }
        const int n1 = n >> 1, n2 = n - n1;
        Node(x0, n1, depth + 1);
        Node(x0 + n1, n2, depth + 1);
        for (int s = 0; s < n; ++s) {
            const int sl = static_cast<int>(std::floor(double(s) * (n1 - 1) / (n - 1) + 0.5));
            const int sr = static_cast<int>(std::floor(double(s) * (n2 - 1) / (n - 1) + 0.5));
            const int start = s - sr;
            const uint16_t* left = Row(depth + 1, x0 + sl);
            const uint16_t* right = Row(depth + 1, x0 + n1 + sr) + start;
            uint16_t* out = Row(depth, x0 + s);
            const int joined = len_ - start;
            if (zeros < lo) std::fill(out + zeros, out + lo, uint16_t{0});
            int i = lo;
#if defined(QV_SIMD_X86)
            if (avx2_) i += minimg_vector::addSaturatedAvx2(out + lo, left + lo, right + lo, joined - lo);
            if (sse2_) i += minimg_vector::addSaturatedSse2(out + i, left + i, right + i, joined - i);
#endif
            for (; i < joined; ++i) {
                const uint16_t sum = static_cast<uint16_t>(left[i] + right[i]);
                out[i] = sum < left[i] ? uint16_t{65535} : sum;
            }
            std::copy(left + joined, left + len_, out + joined);
        }
    }

    const uint8_t* columns_;
    int w_, h_, len_;
    bool flipped_;
    bool sse2_ = simd::useSse2();
    bool avx2_ = simd::useAvx2();
    uint16_t* buf_[2];
};

// Row r of the transform holds the lines of shift s = r - (w - 1) going down to the right
// (r >= w - 1) or s = w - 1 - r going up; column c the line whose first column is at row
// c - (w - 1 + s) / 2 going down, c - (w - 1 - s) / 2 going up (the up line of start row o is
// the down line of start row h - 1 - o of the image turned upside down).
bool houghNearHorizontal(const MinImg* dst, const MinImg* src) {
    // Working rows are kept per thread: a frame runs this on slices of similar sizes.
    thread_local std::vector<uint16_t> buffers[4];
    const int w = src->width, h = src->height;
    [[maybe_unused]] const bool avx2 = simd::useAvx2();
    thread_local std::vector<uint8_t> columns;
    columns.resize(static_cast<size_t>(w) * h);
    MinImg turned;
    if (WrapSolidBufferWithMinImage(&turned, columns.data(), h, w, 1, TYP_UINT8) != MIN_OK ||
        TransposeMinImage(&turned, src) != MIN_OK)
        return false;
    const HoughLines down(src, columns.data(), false, buffers[0], buffers[1]);
    const HoughLines up(src, columns.data(), true, buffers[2], buffers[3]);
    const int len = down.length();
    for (int r = 0; r < dst->height; ++r) {
        const bool falling = r >= w - 1;
        const int s = falling ? r - (w - 1) : w - 1 - r;
        const int off = falling ? (w - 1 + s) / 2 : (w - 1 - s) / 2;
        uint16_t* out = reinterpret_cast<uint16_t*>(row(dst, r));
        // Cells c0 .. c1 - 1 come from the sums, the rest are zero.
        int c0 = 0, c1 = 0;
        if (falling) {
            // index c - off + w - 1 inside [0, len)
            const uint16_t* sums = down.Sums(s);
            c0 = std::max(0, off - (w - 1)), c1 = std::min(dst->width, len + off - (w - 1));
            if (c1 > c0) std::copy(sums + c0 - off + w - 1, sums + c1 - off + w - 1, out + c0);
        } else {
            // index h - 1 - (c - off) + w - 1 inside [0, len)
            const uint16_t* sums = up.Sums(s);
            const int base = h - 1 + off + w - 1;
            c0 = std::max(0, base - (len - 1)), c1 = std::min(dst->width, base + 1);
            int c = c0;
#if defined(QV_SIMD_X86)
            if (avx2) c = minimg_vector::copyReversedAvx2(out, sums + base, c0, c1);
#endif
            for (; c < c1; ++c) out[c] = sums[base - c];
        }
        c1 = std::max(c0, c1);
        std::fill(out, out + c0, uint16_t{0});
        std::fill(out + c1, out + dst->width, uint16_t{0});
    }
    return true;
}

}  // namespace

int CloneFHTMinImagePrototype(MinImg* dst, const MinImg* src, MinTyp type, int angleRange, int centring,
                              bool allocate) {
    return cvGuarded([&] {
        if (!dst || !valid(src) || src->channels != 1 || isEmpty(src)) return MIN_BAD_ARGS;
        if (centring != FHT_RAW && centring != FHT_DESKEW) return MIN_BAD_ARGS;
        if (angleRange < FHT_AR_0_45 || angleRange > FHT_AR_315_135) return MIN_BAD_ARGS;
        if (cvDepth(type) < 0) return MIN_NOT_SUPPORTED;
        int rows = fhtRows(angleRange, src->width, src->height);
        int cols = src->width + src->height;
        if (rows < 0) {
            // Ranges without a known closed form: ask the transform itself on an empty image.
            cv::Mat probe(src->height, src->width, CV_8UC1, cv::Scalar(0)), hough;
            cv::ximgproc::FastHoughTransform(probe, hough, cvDepth(type), angleRange, cv::ximgproc::FHT_ADD, centring);
            rows = hough.rows;
            cols = hough.cols;
        }
        return NewMinImagePrototype(dst, cols, rows, 1, type, allocate);
    });
}

int FastHoughTransform(const MinImg* dst, const MinImg* src, int angleRange, int operation, int centring) {
    return cvGuarded([&] {
        if (!valid(dst) || !valid(src) || src->channels != 1 || dst->channels != 1 || isEmpty(src)) return MIN_BAD_ARGS;
        const int op = fhtOperation(operation);
        if (op < 0 || (centring != FHT_RAW && centring != FHT_DESKEW)) return MIN_BAD_ARGS;
        if (!cvSupported(src) || !cvSupported(dst)) return MIN_NOT_SUPPORTED;
        MinImg expected;
        const int status = CloneFHTMinImagePrototype(&expected, src, dst->type, angleRange, centring, false);
        if (status != MIN_OK) return status;
        if (!samePrototype(&expected, dst)) return MIN_BAD_ARGS;
        if (dst->data == src->data) return MIN_BAD_ARGS;
        if (src->type == TYP_UINT8 && dst->type == TYP_UINT16 && angleRange == FHT_AR_45_135 &&
            operation == FHT_OP_SUM && centring == FHT_DESKEW) {
            return houghNearHorizontal(dst, src) ? MIN_OK : MIN_INTERNAL_ERROR;
        }
        OutputMat out(dst);
        cv::ximgproc::FastHoughTransform(inputMat(src), out.mat(), cvDepth(dst->type), angleRange, op, centring);
        return out.commit() ? MIN_OK : MIN_INTERNAL_ERROR;
    });
}

int HoughPoint2Line(int segment[4], MinPoint cell, const MinImg* src, int angleRange, int centring, int flags) {
    return cvGuarded([&] {
        if (!segment || !valid(src) || isEmpty(src)) return MIN_BAD_ARGS;
        if (angleRange < FHT_AR_0_45 || angleRange > FHT_AR_315_135) return MIN_BAD_ARGS;
        if (centring != FHT_RAW && centring != FHT_DESKEW) return MIN_BAD_ARGS;
        if (flags != FHT_LINE_STRICT && flags != FHT_LINE_IGNORE_BORDERS) return MIN_BAD_ARGS;
        // Only the source's size matters to the conversion: a byte header over its first row will do.
        const size_t step = src->height == 1 ? static_cast<size_t>(rowBytes(src))
                                             : static_cast<size_t>(std::abs(static_cast<int64_t>(src->stride)));
        const cv::Mat info(src->height, src->width, CV_8UC1, src->data, step);
        const cv::Vec4i line =
            cv::ximgproc::HoughPoint2Line(cv::Point(cell.x, cell.y), info, angleRange, centring, flags);
        for (int i = 0; i < 4; ++i) segment[i] = line[i];
        return MIN_OK;
    });
}

/*
 * Turns a source image into the grey, channel, gradient, edge and orientation planes that the
 * detector's classifiers read. Most operations check the destination first, then walk both images
 * row by row through their strides. The gradient and edge operations first build a full table of
 * central differences, and the edge ones then derive magnitudes and direction codes from it and
 * keep only local maxima across the edge. Nothing is kept between calls; working tables live in
 * local vectors.
 */
#include "engine/objed/Preprocessing.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/minimg/MinImg.h"

namespace objed {
namespace {

// Tangent of 22.5 degrees, which sorts gradients into directions without computing an angle. For
// |dx| = 100 the limit is 41.4: |dy| = 41 still counts as horizontal, 42 as diagonal.
constexpr float kTan22_5 = 0.41421357f;

// The offset is computed in ptrdiff_t, so y * stride is not limited to the int range.
uint8_t* rowOf(const MinImg* image, int y) { return image->data + static_cast<std::ptrdiff_t>(y) * image->stride; }

bool hasPixels(const MinImg* image) { return image && image->data && image->width > 0 && image->height > 0; }

// A destination of the source's size with `channels` 8-bit channels.
bool fitsDestination(const MinImg* dst, const MinImg* src, int channels) {
    // The source's type and channel count are not tested here; an operation that depends on them
    // adds its own check, as PrepareChannelImage does.
    return hasPixels(dst) && hasPixels(src) && dst->width == src->width && dst->height == src->height &&
           dst->channels == channels && dst->type == TYP_UINT8;
}

// The source as one 8-bit plane: the first width bytes of each row.
struct Plane {
    const MinImg* image;
    int w, h;
    int at(int x, int y) const { return rowOf(image, y)[x]; }
};

// Central differences of the interior pixels (1..w-2, 1..h-2); zero on the borders.
struct Differences {
    int w = 0, h = 0;
    std::vector<int> dx, dy;
    // w and h are declared before the vectors and so are set when the vectors' sizes are computed
    // from them. An image under 3 pixels wide or high has no interior, and its differences all
    // stay 0.
    explicit Differences(const Plane& s) : w(s.w), h(s.h), dx(size_t(w) * h, 0), dy(size_t(w) * h, 0) {
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                dx[size_t(y) * w + x] = s.at(x + 1, y) - s.at(x - 1, y);
                dy[size_t(y) * w + x] = s.at(x, y + 1) - s.at(x, y - 1);
            }
    }
};

// Neighbour offsets along a direction code (first, second).
bool neighbours(int code, int& dx1, int& dy1, int& dx2, int& dy2) {
    // Rows grow downwards, so code 2 (dx and dy of equal sign) runs from upper left to lower right
    // and code 8 from upper right to lower left. Other codes leave the offsets unset, so the
    // caller must test the result before using them.
    switch (code) {
        case 1:
            dx1 = -1, dy1 = 0, dx2 = 1, dy2 = 0;
            return true;
        case 2:
            dx1 = -1, dy1 = -1, dx2 = 1, dy2 = 1;
            return true;
        case 4:
            dx1 = 0, dy1 = -1, dx2 = 0, dy2 = 1;
            return true;
        case 8:
            dx1 = 1, dy1 = -1, dx2 = -1, dy2 = 1;
            return true;
        default:
            return false;
    }
}

void fill(const MinImg* image, uint8_t value) {
    // Counts one byte per channel, so it suits 8-bit images only; padding after each row is not
    // touched.
    const size_t bytes = size_t(image->width) * image->channels;
    for (int y = 0; y < image->height; ++y) std::memset(rowOf(image, y), value, bytes);
}

}  // namespace

int PrepareGrayImage(const MinImg* dst, const MinImg* src) {
    if (!dst || !src) return MIN_BAD_ARGS;
    if (dst->channels == src->channels) return CopyMinImage(dst, src);
    return ReduceImageChannels(dst, src, COOP_AVE);
}

int PrepareSaturationImage(const MinImg* dst, const MinImg* src) {
    if (!dst || !src) return MIN_BAD_ARGS;
    return ReduceImageChannels(dst, src, COOP_RANGE);
}

void PrepareChannelImage(const MinImg* dst, const MinImg* src, int channel) {
    if (!fitsDestination(dst, src, 1) || src->type != TYP_UINT8 || channel < 0 || channel >= src->channels) return;
    for (int y = 0; y < src->height; ++y) {
        const uint8_t* s = rowOf(src, y);
        uint8_t* d = rowOf(dst, y);
        // Channels are interleaved: with 3 channels, channel 1 of pixel x = 2 is byte 2 * 3 + 1 =
        // 7.
        for (int x = 0; x < src->width; ++x) d[x] = s[size_t(x) * src->channels + channel];
    }
}

int PrepareGradientImageFast(const MinImg* dst, const MinImg* src, int variant) {
    if (!fitsDestination(dst, src, 1)) return MIN_BAD_ARGS;
    if (variant < 0 || variant > 4) {
        fill(dst, 0);
        return MIN_NOT_IMPLEMENTED;
    }
    const Differences d(Plane{src, src->width, src->height});
    for (int y = 0; y < d.h; ++y) {
        uint8_t* out = rowOf(dst, y);
        for (int x = 0; x < d.w; ++x) {
            const int gx = d.dx[size_t(y) * d.w + x], gy = d.dy[size_t(y) * d.w + x];
            const int ax = std::abs(gx), ay = std::abs(gy);
            int value = 0;
            if (variant == 0) {
                // Halving the sum of squares keeps the root within a byte: 255 in both directions
                // gives sqrt(65025) = 255.
                value = static_cast<int>(std::sqrt(static_cast<float>(ax * ax + ay * ay) * 0.5f));
            } else if (variant == 3) {
                value = (ax + ay + 1) >> 1;
            } else {
                const int m = variant == 4 ? (ax + ay) / 2
                                           : static_cast<int>(std::sqrt(static_cast<float>(gx * gx + gy * gy) * 0.5f));
                // The signed variants centre on 128 and add or subtract at most 127, so the result
                // stays within 1..255. Variant 2 takes the sign of dx * dy; variants 1 and 4 go up
                // for horizontal gradients, down for vertical ones and stay at 128 for diagonals.
                // Variant 4 with dx = 100, dy = 20 has m = 60 and gives 158.
                value = 128;
                if (variant == 2) {
                    const long long sign = static_cast<long long>(gx) * gy;
                    value = sign > 0 ? 128 + (m >> 1) : sign < 0 ? 128 - (m >> 1) : 128;
                } else if (kTan22_5 * ax > ay) {
                    value = 128 + (m >> 1);
                } else if (kTan22_5 * ay > ax) {
                    value = 128 - (m >> 1);
                }
            }
            out[x] = static_cast<uint8_t>(value);
        }
    }
    return 0;
}

int PrepareCannyImagesAllDirs(const MinImg** dsts, const MinImg* src) {
    if (!dsts || !hasPixels(src)) return MIN_BAD_ARGS;
    const MinImg* out[3];
    // A null or unfitting destination is skipped, and the others are still written.
    for (int i = 0; i < 3; ++i) out[i] = dsts[i] && fitsDestination(dsts[i], src, 1) ? dsts[i] : nullptr;
    const int w = src->width, h = src->height;
    const Differences d(Plane{src, w, h});
    std::vector<float> magnitude(size_t(w) * h, 0.f);
    std::vector<uint8_t> code(size_t(w) * h, 0);
    const bool interior = h >= 3;
    if (interior) {
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                const size_t i = size_t(y) * w + x;
                const float gx = static_cast<float>(d.dx[i]), gy = static_cast<float>(d.dy[i]);
                // The squared magnitude is enough, because it is only compared with other squared
                // magnitudes.
                magnitude[i] = gx * gx + gy * gy;
                // A pixel with no gradient fails all four tests and keeps code 0, so it can never
                // become an edge.
                if (std::fabs(gy) < kTan22_5 * std::fabs(gx))
                    code[i] = 1;
                else if (std::fabs(gx) < kTan22_5 * std::fabs(gy))
                    code[i] = 4;
                else if (gx * gy > 0)
                    code[i] = 2;
                else if (gx * gy < 0)
                    code[i] = 8;
            }
    }
    // Background values: 0 means no edge in the first image, 128 no matching direction in the
    // other two. Border pixels keep them, since the loop below writes the interior only.
    static constexpr uint8_t kBorder[3] = {0, 128, 128};
    for (int e = 0; e < 3; ++e)
        if (out[e]) fill(out[e], kBorder[e]);
    if (!interior) return 0;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const size_t i = size_t(y) * w + x;
            int dx1, dy1, dx2, dy2;
            bool edge = false;
            if (neighbours(code[i], dx1, dy1, dx2, dy2)) {
                // Strict against the first neighbour but not the second, so a plateau of two
                // yields one edge. For magnitudes 0, 9, 9, 0 along a row with code 1, the left 9
                // passes and the right one fails. Interior pixels have all their neighbours inside
                // the table, so no bounds check is needed.
                edge = magnitude[i] > magnitude[size_t(y + dy1) * w + (x + dx1)] &&
                       magnitude[i] >= magnitude[size_t(y + dy2) * w + (x + dx2)];
            }
            if (out[0]) rowOf(out[0], y)[x] = edge ? 255 : 0;
            if (out[1]) rowOf(out[1], y)[x] = edge && code[i] == 1 ? 255 : edge && code[i] == 4 ? 0 : 128;
            if (out[2]) rowOf(out[2], y)[x] = edge && code[i] == 2 ? 255 : edge && code[i] == 8 ? 0 : 128;
        }
    return 0;
}

void PrepareCannyImage(const MinImg* dst, const MinImg* src, int direction) {
    if (direction < 0 || direction > 2) return;
    // The null entries suppress the other two images, though the gradients and codes are computed
    // in full either way.
    const MinImg* dsts[3] = {nullptr, nullptr, nullptr};
    dsts[direction] = dst;
    PrepareCannyImagesAllDirs(dsts, src);
}

void PrepareRawCannyImageFast(const MinImg* dst, const MinImg* src) {
    if (!fitsDestination(dst, src, 1)) return;
    const int w = src->width, h = src->height;
    // Clears dst before src is read, so the two must not share pixels. This also supplies the zero
    // borders and the whole result for images under 3 rows.
    fill(dst, 0);
    const Differences d(Plane{src, w, h});
    std::vector<float> magnitude(size_t(w) * h, 0.f);
    for (size_t i = 0; i < magnitude.size(); ++i) {
        const float ax = static_cast<float>(std::abs(d.dx[i])), ay = static_cast<float>(std::abs(d.dy[i]));
        magnitude[i] = std::sqrt(ax * ax + ay * ay);
    }
    if (h < 3) return;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const size_t i = size_t(y) * w + x;
            const float ax = static_cast<float>(std::abs(d.dx[i])), ay = static_cast<float>(std::abs(d.dy[i]));
            // Diagonal gradients get no code, as trained models expect.
            rowOf(dst, y)[x] = kTan22_5 * ax > ay ? 1 : ax < kTan22_5 * ay ? 4 : 0;
        }
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            // The codes are thinned in place. That is order-independent, because the test reads
            // only this pixel's own code and the separate magnitude table, not its neighbours'
            // codes.
            uint8_t& c = rowOf(dst, y)[x];
            int dx1, dy1, dx2, dy2;
            if (!neighbours(c, dx1, dy1, dx2, dy2)) continue;
            const size_t i = size_t(y) * w + x;
            // Unlike in PrepareCannyImagesAllDirs, both comparisons are strict, so a plateau of
            // two equal maxima leaves no edge at all.
            if (!(magnitude[i] > magnitude[size_t(y + dy1) * w + (x + dx1)] &&
                  magnitude[i] > magnitude[size_t(y + dy2) * w + (x + dx2)]))
                c = 0;
        }
}

void PrepareFilterImage(const MinImg* dst, const MinImg* src, int value) {
    if (!fitsDestination(dst, src, 1)) return;
    for (int y = 0; y < src->height; ++y) {
        const uint8_t* s = rowOf(src, y);
        uint8_t* d = rowOf(dst, y);
        // The comparison is made in int, so a value outside 0..255 matches no pixel and gives an
        // all-zero image.
        for (int x = 0; x < src->width; ++x) d[x] = s[x] == value ? 255 : 0;
    }
}

void PrepareNoSaltImage(const MinImg* dst, const MinImg* src) {
    if (!fitsDestination(dst, src, 1)) return;
    ZeroImageBorders(dst);
    const int w = src->width, h = src->height;
    if (w < 3 || h < 3) return;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            bool keep = false;
            if (rowOf(src, y)[x] == 255) {
                // Any nonzero neighbour among the eight saves the pixel, including one on the
                // source's border; (nx || ny) leaves out the pixel itself. Neighbours are read
                // from src while dst is being written, so this cannot run in place.
                for (int ny = -1; ny <= 1 && !keep; ++ny)
                    for (int nx = -1; nx <= 1 && !keep; ++nx) keep = (nx || ny) && rowOf(src, y + ny)[x + nx] != 0;
            }
            rowOf(dst, y)[x] = keep ? 255 : 0;
        }
}

int PrepareHog45Image(const MinImg* dst, const MinImg* src) {
    if (!fitsDestination(dst, src, 8)) return MIN_BAD_ARGS;
    const int w = src->width, h = src->height;
    const Plane s{src, w, h};
    for (int y = 0; y < h; ++y) {
        uint8_t* out = rowOf(dst, y);
        for (int x = 0; x < w; ++x) {
            // The kit's straight-cross differences: dx is 0 on the first and last column, dy on
            // the first and last row.
            const int dx = (x > 0 && x + 1 < w) ? s.at(x + 1, y) - s.at(x - 1, y) : 0;
            const int dy = (y > 0 && y + 1 < h) ? s.at(x, y + 1) - s.at(x, y - 1) : 0;
            const float angle = std::atan2(static_cast<float>(dy), static_cast<float>(dx));
            // Maps -pi..pi to 0..8. A gradient pointing straight left has the angle +pi and yields
            // 8, which the next line wraps to bin 0.
            float bins = (angle + 3.1415927f) * 8.f / 6.2831855f;
            if (static_cast<int>(bins) == 8) bins -= 8.f;
            int bin = static_cast<int>(bins);
            const float t = bins - static_cast<float>(bin);
            bin = bin < 0 ? 0 : bin > 7 ? 7 : bin;
            // For dx = 100, dy = 41 the position is about 4.495 and m = 141: bin 4 gets 71 and bin
            // 5 gets 69, both truncated. As m can reach 510, a share above 255 wraps, so 300 is
            // stored as 44.
            const int m = std::abs(dx) + std::abs(dy);
            uint8_t* pixel = out + size_t(x) * 8;
            std::memset(pixel, 0, 8);
            pixel[bin] = static_cast<uint8_t>(static_cast<int>((1.f - t) * static_cast<float>(m)) & 0xFF);
            pixel[(bin + 1) % 8] = static_cast<uint8_t>(static_cast<int>(t * static_cast<float>(m)) & 0xFF);
        }
    }
    return 0;
}

void ZeroImageTopLeftBorder(const MinImg* image) {
    if (!hasPixels(image)) return;
    // Bytes of one whole pixel, so the left column is cleared for every channel and element type.
    const int elementBytes = GetMinTypeSize(image->type) * image->channels;
    std::memset(rowOf(image, 0), 0, size_t(image->width) * elementBytes);
    for (int y = 1; y < image->height; ++y) std::memset(rowOf(image, y), 0, size_t(elementBytes));
}

int ZeroImageBorders(const MinImg* image) {
    if (!hasPixels(image)) return MIN_BAD_ARGS;
    const int w = image->width, h = image->height;
    // The four strips overlap at the corners, which are cleared twice without harm. Clearing works
    // through region headers that refer to the image's own pixels; a failure returns at once, with
    // the earlier sides already zeroed.
    const MinRect sides[4] = {{0, 0, w, 1}, {0, h - 1, w, 1}, {0, 0, 1, h}, {w - 1, 0, 1, h}};
    for (const auto& r : sides) {
        MinImg region;
        int status = GetMinImageRegion(&region, image, r.x, r.y, r.width, r.height);
        if (status >= 0) status = ZeroFillMinImage(&region);
        if (status < 0) return status;
    }
    return 0;
}

}  // namespace objed

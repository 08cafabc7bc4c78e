// Region masking of the engine image: a coarse mosaic over a rectangle or a quadrangle.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/geometry/ProjectiveTransform.h"
#include "engine/image/Image.h"
#include "engine/image/ImageKit.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

// Failure messages quote each checked call as it is written here, so the formatter leaves this file alone.
// clang-format off

namespace nq::trellid {

using detail::RoundHalfAway;
using detail::ScopedMinImg;

// Turns the whole image into a grid of flat cells, 2 to 5 across the shorter side of `size`.
void MaskFullImage(const MinImg* image, const MinSize size) {
    // The cell count on the shorter side follows `size`, not the image: 25 gives 2 cells, 35 gives
    // 3, 49 gives 4, and 50 or more gives 5.
    const int m = std::min(size.width, size.height);
    // The aspect is brought to at least 1, so 200 x 100 and 100 x 200 both give 2. With 5 cells on
    // the short side, either one gets 10 on the long side.
    double r = size.height != 0 ? static_cast<double>(size.width) / size.height : 0.0;
    if (r < 1 && r != 0) r = 1 / r;
    const int downscaled_min_side = m > 49 ? 5 : std::max(2, m / 10);
    // A degenerate size (a side of 0) gives no aspect to follow: the cells are then square.
    const double long_side = std::isfinite(r) && r >= 1 ? r * downscaled_min_side : downscaled_min_side;
    // Bounds the long side by the image's larger side, which also keeps the conversion to int in
    // range for very thin sizes: 1000 x 1 asks for 2000 cells, but an image 300 wide gets 300.
    const int limit = std::max({2, image->width, image->height});
    const int downscaled_max_side = std::max(2, static_cast<int>(std::min<double>(long_side, limit)));
    const bool is_landscape = image->width > image->height;
    ScopedMinImg downscaled_image;
    // The image's own orientation, not that of `size`, decides which axis gets the larger count.
    NQ_THROW_IF_CALL_FAILED(CloneResizedMinImagePrototype(&downscaled_image, image, is_landscape ? downscaled_max_side : downscaled_min_side, is_landscape ? downscaled_min_side : downscaled_max_side));
    // Shrinking averages each cell and enlarging repeats that average over the cell. The second
    // call writes into the pixels `image` points to, although the header itself is const.
    NQ_THROW_IF_CALL_FAILED(ScaleImage(&downscaled_image, image, QO_PIXEL));
    NQ_THROW_IF_CALL_FAILED(ScaleImage(image, &downscaled_image, QO_PIXEL));
}

namespace {

// A width or height of 0 or less means that nothing is left to mask; callers must test for it
// before taking a region.
struct Clipped {
    int x = 0, y = 0, width = 0, height = 0;
};

// Clips a rectangle to the image. Columns or rows left of or above the image are not taken off
// the width or height (the rectangle keeps its extent from the image's edge).
Clipped ClipToImage(int64_t x, int64_t y, int64_t w, int64_t h, int imageWidth, int imageHeight) {
    // With an image 100 wide, x = 90 and w = 50 give x = 90 and width 10, while x = 120 gives x =
    // 100 and width 0.
    Clipped c;
    c.x = static_cast<int>(std::clamp<int64_t>(x, 0, imageWidth));
    c.y = static_cast<int>(std::clamp<int64_t>(y, 0, imageHeight));
    c.width = static_cast<int>(std::clamp<int64_t>(w, INT32_MIN, static_cast<int64_t>(imageWidth) - c.x));
    c.height = static_cast<int>(std::clamp<int64_t>(h, INT32_MIN, static_cast<int64_t>(imageHeight) - c.y));
    return c;
}

double Length(const pnt2<double>& a, const pnt2<double>& b) { return std::hypot(a.x - b.x, a.y - b.y); }

double SquaredLength(const pnt2<double>& a, const pnt2<double>& b) {
    const double dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Mean lengths of the sides 0-1 / 2-3 and 1-2 / 3-0, rounded halves away from zero; the
// ExpandQuad error for a quadrangle whose sizes are not finite.
size2<double> QuadSize(const quad2<double>& q) {
    // Sides of 10 and 11 average 10.5 and give 11.
    const double w = RoundHalfAway((Length(q[0], q[1]) + Length(q[2], q[3])) / 2);
    const double h = RoundHalfAway((Length(q[1], q[2]) + Length(q[3], q[0])) / 2);
    return {w, h};
}

// Grows the quadrangle in its rectified plane, so the margin follows its tilt and perspective.
// Sides of 100 and 40 with pixel_expand 5 give the rectangle from (-5, -5) sized 110 x 50, which
// is returned as a quadrangle in image coordinates.
quad2<double> ExpandQuad(const quad2<double>& quad, int pixel_expand) {
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(quad[i].x) || !std::isfinite(quad[i].y))
            throw std::runtime_error("ExpandQuad: cannot compute projective transform for quad and pixel_expand");
    }
    const size2<double> size = QuadSize(quad);
    // Sides that round to nothing leave no rectangle to grow (the transform would divide by 0).
    if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width <= 0 || size.height <= 0 ||
        !nq::geo::ProjectiveTransform::CanCompute(quad, size, size2<double>(0, 0)))
        throw std::runtime_error("ExpandQuad: cannot compute projective transform for quad and pixel_expand");
    const nq::geo::ProjectiveTransform t(quad, size, size2<double>(0, 0));
    const double e = pixel_expand;
    return t.TransformRect(rect2<double>(-e, -e, size.width + 2 * e, size.height + 2 * e));
}

// Clamps before the cast, because converting an out-of-range double to int is undefined behaviour.
// Fractions drop towards zero: -3.7 gives -3.
int TruncToInt(double v) {
    if (!std::isfinite(v)) return 0;
    return static_cast<int>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

}  // namespace

void Image::MaskImageRegionRectangle(Rectangle rect, int pixel_expand) {
    if (pixel_expand < 0) throw std::invalid_argument("Image::MaskImageRegionRectangle: pixel_expand must be >= 0");
    // 64-bit arithmetic, since a coordinate near the int limits would overflow once the margin is
    // applied.
    const int64_t gx = static_cast<int64_t>(rect.x) - pixel_expand;
    const int64_t gy = static_cast<int64_t>(rect.y) - pixel_expand;
    const int64_t gw = static_cast<int64_t>(rect.width) + 2 * static_cast<int64_t>(pixel_expand);
    const int64_t gh = static_cast<int64_t>(rect.height) + 2 * static_cast<int64_t>(pixel_expand);
    const Clipped c = ClipToImage(gx, gy, gw, gh, width, height);
    // A rectangle outside the image is no error and changes nothing. An empty image also returns
    // here, before the wrap that would refuse it.
    if (c.width <= 0 || c.height <= 0) return;
    MinImg wrapped_minimg;
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &wrapped_minimg, data, width, height, channels, TYP_UINT8, stride));
    // The region is a header over the image's own pixels, so masking it changes the image
    // directly.
    MinImg region;
    rect = Rectangle(c.x, c.y, c.width, c.height);
    NQ_THROW_IF_CALL_FAILED(GetMinImageRegion(&region, &wrapped_minimg, rect.x, rect.y, rect.width, rect.height));
    // The cells are counted from the grown size before clipping, limited to what an int holds.
    MinSize grown;
    grown.width = static_cast<int>(std::min<int64_t>(gw, INT32_MAX));
    grown.height = static_cast<int>(std::min<int64_t>(gh, INT32_MAX));
    MaskFullImage(&region, grown);
}

// Rectifies the grown quadrangle's bounding region into a scratch image, applies the mosaic there,
// warps the result back and replaces only the pixels inside the quadrangle. The mosaic's cells
// thus follow the quadrangle's slant instead of the image's axes.
void Image::MaskImageRegionQuadrangle(Quadrangle quad, int pixel_expand) {
    if (pixel_expand < 0) throw std::invalid_argument("Image::MaskImageRegionQuadrangle: pixel_expand must be >= 0");
    quad2<double> source;
    for (int i = 0; i < 4; ++i) source[i] = {quad.points[i].x, quad.points[i].y};
    const quad2<double> grown = ExpandQuad(source, pixel_expand);

    double minX = grown[0].x, maxX = grown[0].x, minY = grown[0].y, maxY = grown[0].y;
    for (int i = 1; i < 4; ++i) {
        minX = std::min(minX, grown[i].x);
        maxX = std::max(maxX, grown[i].x);
        minY = std::min(minY, grown[i].y);
        maxY = std::max(maxY, grown[i].y);
    }
    const Clipped c = ClipToImage(TruncToInt(minX), TruncToInt(minY), TruncToInt(maxX - minX), TruncToInt(maxY - minY),
                                  width, height);
    if (c.width <= 0 || c.height <= 0) return;

    MinImg wrapped_minimg;
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &wrapped_minimg, data, width, height, channels, TYP_UINT8, stride));
    MinImg region;
    const Rectangle rect(c.x, c.y, c.width, c.height);
    NQ_THROW_IF_CALL_FAILED(GetMinImageRegion(&region, &wrapped_minimg, rect.x, rect.y, rect.width, rect.height));
    // The region's pixels are addressed from (0, 0), so the corners move by the clipped origin.
    quad2<double> moved;
    for (int i = 0; i < 4; ++i) moved[i] = {grown[i].x - c.x, grown[i].y - c.y};

    // The corner that becomes the rectified image's top-left: along the region's longer side.
    const bool landscape = region.width > region.height;
    // In a landscape region the start must be a corner whose side to the next corner is the longer
    // one; of those the uppermost wins, the earlier on a tie. For (0,10), (0,0), (30,0), (30,10),
    // corners 1 and 3 qualify, and corner 1 with y = 0 becomes the top-left.
    int first = -1;
    for (int i = 0; i < 4; ++i) {
        const double next = SquaredLength(moved[i], moved[(i + 1) % 4]);
        const double prev = SquaredLength(moved[i], moved[(i + 3) % 4]);
        const bool qualifies = landscape ? next > prev : !(next > prev);
        if (qualifies && (first < 0 || moved[i].y < moved[first].y)) first = i;
    }
    // With all sides equal, a landscape region has no qualifying corner, and the order given by
    // the caller is kept.
    if (first < 0) first = 0;
    quad2<double> rotated;
    for (int i = 0; i < 4; ++i) rotated[i] = moved[(first + i) % 4];

    // Fill pixels need a byte for each channel, so they grow with images of more than 4 channels.
    const std::vector<unsigned char> bg_pixel_white(static_cast<std::size_t>(std::max(4, channels)), 255);
    const std::vector<unsigned char> bg_pixel_black(static_cast<std::size_t>(std::max(4, channels)), 0);

    // A separate pixel buffer: the region must stay intact until the merges at the end, which
    // still need the original pixels outside the quadrangle.
    ScopedMinImg masked_region;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&masked_region, &region));
    const size2<double> maskedSize(masked_region.get().width, masked_region.get().height);
    if (!nq::geo::ProjectiveTransform::CanCompute(rotated, maskedSize, size2<double>(0, 0)))
        throw std::runtime_error(
            "Image::MaskImageRegionQuadrangle: cannot compute projective transform for region quad and given masked region size");
    const nq::geo::ProjectiveTransform transform(rotated, maskedSize, size2<double>(0, 0));
    NQ_THROW_IF_CALL_FAILED(ProjectiveTransformImage(&masked_region, &region, transform.coeffs, bg_pixel_white.data(), QO_PIXEL));

    // The rectified image is stretched to the region's size, so the cell proportions come from the
    // grown quadrangle's own sides.
    const size2<double> grownSize = QuadSize(grown);
    MinSize cells;
    cells.width = TruncToInt(grownSize.width);
    cells.height = TruncToInt(grownSize.height);
    MaskFullImage(&masked_region, cells);

    // Inverting the very transform used above puts the mosaic back where its pixels came from.
    nq::geo::ProjectiveTransform inverse_transform = transform;
    inverse_transform.Inverse();

    // An all-white image warped back over black becomes the mask: 255 inside the quadrangle, 0
    // outside.
    ScopedMinImg white_region;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&white_region, &region));
    NQ_THROW_IF_CALL_FAILED(FillMinImage(&white_region, bg_pixel_white.data()));
    ScopedMinImg white_region_restored;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&white_region_restored, &region));
    NQ_THROW_IF_CALL_FAILED(ProjectiveTransformImage(&white_region_restored, &white_region, inverse_transform.coeffs, bg_pixel_black.data(), QO_PIXEL));
    ScopedMinImg masked_region_restored;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&masked_region_restored, &region));
    NQ_THROW_IF_CALL_FAILED(ProjectiveTransformImage(&masked_region_restored, &masked_region, inverse_transform.coeffs, bg_pixel_black.data(), QO_PIXEL));
    ScopedMinImg resulting_region_intermediate;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&resulting_region_intermediate, &region));
    // The minimum with the mask keeps a mosaic value of 120 inside (120 against 255) and gives 0
    // outside.
    NQ_THROW_IF_CALL_FAILED(MergeImage(&resulting_region_intermediate, &masked_region_restored, &white_region_restored, BIOP_MIN));
    // The subtraction has to come before the addition, and both write into the image. Outside, a
    // pixel of 200 becomes 200 - 0 + 0 and stays as it was. Inside, subtracting 255 must stop at 0
    // for the sum to be the mosaic's value.
    NQ_THROW_IF_CALL_FAILED(MergeImage(&region, &region, &white_region_restored, BIOP_DIF));
    NQ_THROW_IF_CALL_FAILED(MergeImage(&region, &region, &resulting_region_intermediate, BIOP_ADD));
}

}  // namespace nq::trellid
// clang-format on

/*
 * Cuts a document out of a frame and straightens it to a given width. RectifyDocument orders the
 * corners, derives the height from the aspect ratio, warps the image and stretches its contrast.
 * An unusable ratio or outline returns false, while a failing image call throws.
 */
#include "engine/trellid/detail/Rectification.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/geometry/ProjectiveTransform.h"
#include "engine/image/ImageKit.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

namespace nq::trellid {

void ToLandscapeCornerOrder(nq::quad2<double>& outline) {
    const auto& p = outline.points;
    // Twice the midpoint distances across the outline, one per pair of opposite sides.
    const double a = std::hypot(p[1].x + p[2].x - p[0].x - p[3].x, p[1].y + p[2].y - p[0].y - p[3].y);
    const double b = std::hypot(p[2].x + p[3].x - p[0].x - p[1].x, p[2].y + p[3].y - p[0].y - p[1].y);
    // Corners (0,0), (10,0), (10,20), (0,20) give a = 20 and b = 40, so the order shifts by one
    // and the first side becomes a long one. Equal lengths leave the order alone.
    if (a / b < 1.0) outline = nq::quad2<double>(p[1], p[2], p[3], p[0]);
}

std::optional<int> CorrectedImageHeight(double ratio, int width) {
    if (!std::isfinite(ratio) || ratio <= 0 || width < 1) return std::nullopt;
    // Checked in doubles first: a tiny ratio would overflow the int conversion.
    const double height = (1.0 / ratio) * width + 0.5;
    // Ratio 1.6 at width 800 gives 500.5, cut to 500 below; the added half makes the cut round to
    // nearest. Heights from 2 to 16 times the width pass.
    if (!(height >= 2.0 && height < 16.0 * width + 1.0)) return std::nullopt;
    return static_cast<int>(height);
}

int AutocontrastByChBounds(const MinImg* dst, const MinImg* src) {
    const int same = CompareMinImagePrototypes(dst, src);
    if (same != 0) return MIN_BAD_ARGS;
    if (const int status = AssureMinImageFits(src, TYP_UINT8); status < 0) return status;
    MinImg dst_unfolded;
    MinImg src_unfolded;
    if (UnfoldMinImageChannels(&dst_unfolded, dst) < 0 || UnfoldMinImageChannels(&src_unfolded, src) < 0) {
        return MIN_INTERNAL_ERROR;
    }
    return AutoContrastImage(&dst_unfolded, &src_unfolded, 0, 0.0, 0.0, -1.0, -1.0);
}

bool RectifyDocument(MinImg* corrected, const MinImg* image, nq::quad2<double>& outline, double ratio, int width) {
    // Changes the caller's outline even when false is returned later.
    ToLandscapeCornerOrder(outline);
    const std::optional<int> height = CorrectedImageHeight(ratio, width);
    if (!height) return false;
    const nq::size2<double> size{static_cast<double>(width), static_cast<double>(*height)};
    // Asked before the transform is constructed from the same arguments.
    if (!nq::geo::ProjectiveTransform::CanCompute(outline, size, {0, 0})) return false;

    const nq::geo::ProjectiveTransform proj_trn(outline, size, {0, 0});
    detail::ScopedMinImg corrected_image;
    NQ_THROW_IF_CALL_FAILED(CloneResizedMinImagePrototype(&corrected_image, image, width, *height));
    const std::vector<std::uint8_t> bg(static_cast<std::size_t>(image->channels), 0);
    NQ_THROW_IF_CALL_FAILED(ProjectiveTransformImage(&corrected_image, image, proj_trn.coeffs, &bg[0], QO_SUBPIXEL));
    // Source and target are the same image, so the contrast is changed in place. `corrected` is
    // assigned only after this succeeds and then owns the pixels.
    NQ_THROW_IF_CALL_FAILED(AutocontrastByChBounds(&corrected_image, &corrected_image));
    *corrected = corrected_image.release();
    return true;
}

}  // namespace nq::trellid

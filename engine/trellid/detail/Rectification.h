#pragma once

#include <optional>

#include "engine/geometry/Geometry.h"

struct MinImg;

namespace nq::trellid {

// Renumbers the outline to (p1, p2, p3, p0) when the distance between the midpoints of sides
// p0p1 and p2p3 exceeds that between the midpoints of sides p3p0 and p1p2, so the longer
// dimension runs along the rectified image's width. Equal distances (or a NaN quotient) keep it.
void ToLandscapeCornerOrder(nq::quad2<double>& outline);

// The rectified height for a document of width over height `ratio` at `width` pixels:
// (int)(1 / ratio * width + 0.5). None when the document cannot be rectified: a ratio that is
// not finite and positive, or a height outside [2, 16 * width].
std::optional<int> CorrectedImageHeight(double ratio, int width);

// Stretches the range from the darkest to the brightest sample, over all channels together,
// linearly onto 0..255. dst and src must share a prototype (MIN_BAD_ARGS otherwise) and be 8-bit;
// dst may be src. Returns the kit status.
int AutocontrastByChBounds(const MinImg* dst, const MinImg* src);

// Warps the inside of `outline` (frame pixels; renumbered in place to landscape order) to a
// width-pixel-wide image of the frame's channels with black background, contrast-stretched, into
// `corrected` (which must hold no pixels). False, with `corrected` left empty, when the document
// cannot be rectified: no valid height for `ratio`, or three consecutive corners on one line.
// Kit failures throw std::runtime_error.
bool RectifyDocument(MinImg* corrected, const MinImg* image, nq::quad2<double>& outline, double ratio, int width);

}  // namespace nq::trellid

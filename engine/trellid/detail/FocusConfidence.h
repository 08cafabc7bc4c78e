#pragma once

struct MinImg;

namespace nq::trellid {

// Sharpness of an 8-bit image of any channel count, 0..256: over the central half of the image
// (the mean of its channels), the 0.95 quantile of neighbour differences along each of the four
// directions (scaled by 2 along the axes and 10/7 along the diagonals), taking the weakest
// direction, so blur along one direction lowers it even when edges across it stay sharp.
// Throws std::runtime_error for a non-8-bit image and for an image whose central zone is empty
// (width or height below 2).
double ComputeFocusConfidence(const MinImg* zone_image);

}  // namespace nq::trellid

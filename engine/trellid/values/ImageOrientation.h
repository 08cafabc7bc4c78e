#pragma once

namespace nq::trellid {

// Clockwise quarter turns a session applies to an input frame before it cuts the region.
enum class ImageOrientation : int {
    Landscape = 0,
    Portrait = 1,
    InvertedLandscape = 2,
    InvertedPortrait = 3,
};

}  // namespace nq::trellid

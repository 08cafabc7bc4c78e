#pragma once
// Internal: a working image that frees itself.

#include "platform/minimg/MinImg.h"

namespace nq::refinder::detail {

struct OwnedImage {
    MinImg img;
    OwnedImage() = default;
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    ~OwnedImage() { FreeMinImage(&img); }
    MinImg* get() { return &img; }
};

// Halves away from zero; callers keep v inside the int range.
inline int RoundHalfAway(double v) { return v > 0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5); }

}  // namespace nq::refinder::detail

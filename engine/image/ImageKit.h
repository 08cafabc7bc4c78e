#pragma once
// Helpers of the engine image's sources around kit headers (not part of the public interface).

#include <cmath>

#include "platform/minimg/MinImg.h"

namespace nq::trellid::detail {

// Frees a kit image when the scope ends, also while an exception passes.
class ScopedMinImg {
public:
    ScopedMinImg() = default;
    ~ScopedMinImg() { FreeMinImage(&img_); }
    ScopedMinImg(const ScopedMinImg&) = delete;
    ScopedMinImg& operator=(const ScopedMinImg&) = delete;

    MinImg* operator&() { return &img_; }
    const MinImg* operator&() const { return &img_; }
    MinImg& get() { return img_; }
    // Gives up ownership of the pixels; the header stays readable.
    MinImg release() {
        MinImg out = img_;
        img_ = MinImg{};
        return out;
    }

private:
    MinImg img_;
};

// Rounds halves away from zero, as the engine does everywhere.
inline double RoundHalfAway(double v) { return v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5); }

// True when v is a whole number that fits an int.
inline bool FitsInt(double v) { return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0; }

}  // namespace nq::trellid::detail

/*
 * Converts a quaternion to three angles in degrees.
 */
#include "sdk/capture/selfie/Triple.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kDegreesPerRadian = 57.2957795131;
}

STriple Triple::quaternion2EulerianAngle(double w, double x, double y, double z) {
    STriple t;
    t.first = kDegreesPerRadian * std::atan2(2 * (w * z + x * y), w * w + x * x - y * y - z * z);
    t.second = kDegreesPerRadian * std::atan2(2 * (w * x + y * z), w * w - x * x - y * y + z * z);
    // For (0.7072, 0, 0.7072, 0) the argument is about 1.0003; clamped to 1, it gives 90 degrees.
    t.third = kDegreesPerRadian * std::asin(std::clamp(-2 * (x * z - w * y), -1.0, 1.0));
    return t;
}

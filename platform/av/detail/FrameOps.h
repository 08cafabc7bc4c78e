#pragma once
// Pixel work of the capture stand-in (OpenCV stays in the sources).
#include "platform/av/Frame.h"

#include <cstdint>
#include <vector>

namespace av::detail {

enum class Turn { None, Clockwise, HalfTurn, CounterClockwise };

// The frame turned by `turn`.
Frame turned(const Frame& frame, Turn turn);
// JPEG of the frame (quality 1..100); empty on failure.
std::vector<std::uint8_t> encodeJpeg(const Frame& frame, int quality);

}  // namespace av::detail

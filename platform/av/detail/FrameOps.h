#pragma once
// Pixel work of the capture stand-in (OpenCV stays in the sources).
#include "platform/av/Frame.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace av::detail {

enum class Turn { None, Clockwise, HalfTurn, CounterClockwise };

// The frame turned by `turn`.
Frame turned(const Frame& frame, Turn turn);
// JPEG of the frame (quality 1..100); empty on failure.
std::vector<std::uint8_t> encodeJpeg(const Frame& frame, int quality);
// An image file's bytes for decoding; a PNG without its colour profile chunk (iCCP), which tells
// the decoder nothing it uses and makes libpng warn on the console about common faulty profiles.
// Empty when the file cannot be read.
std::vector<std::uint8_t> readImageFile(const std::filesystem::path& file);

}  // namespace av::detail

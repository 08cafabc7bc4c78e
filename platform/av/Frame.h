#pragma once
// One camera frame: 32-bit BGRA pixels, rows packed without padding.
#include "platform/dispatch/Clock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace av {

// How a frame's pixels stand. A phone's sensor gives its pictures in landscape-right: a
// connection turns them for the way the phone is held. A photo, a video file or a desktop webcam
// gives them as a person sees the scene: every connection takes them as they are.
enum class PixelStanding { SensorLandscapeRight, Upright };

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
    std::int64_t sequence = 0;   // running number given by the session
    dispatch::TimePoint time{};  // when the session took it, on Clock::shared()
    PixelStanding standing = PixelStanding::SensorLandscapeRight;

    int stride() const { return width * 4; }
    bool empty() const { return width <= 0 || height <= 0; }
};

using FramePtr = std::shared_ptr<const Frame>;

}  // namespace av

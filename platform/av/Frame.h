#pragma once
// One camera frame: 32-bit BGRA pixels, rows packed without padding.
#include "platform/dispatch/Clock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace av {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
    std::int64_t sequence = 0;   // running number given by the session
    dispatch::TimePoint time{};  // when the session took it, on Clock::shared()

    int stride() const { return width * 4; }
    bool empty() const { return width <= 0 || height <= 0; }
};

using FramePtr = std::shared_ptr<const Frame>;

}  // namespace av

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trellidscan {

// One decoded frame: 8-bit RGB, rows packed.
struct RgbFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;
};

// Frames from image files (in the order given) or from a video file. Throws std::runtime_error
// naming the file when one cannot be opened or decoded.
class FrameSource {
public:
    static std::unique_ptr<FrameSource> FromImages(std::vector<std::string> paths);
    static std::unique_ptr<FrameSource> FromVideo(const std::string& path);
    virtual ~FrameSource() = default;
    // False once there are no more frames.
    virtual bool Next(RgbFrame& frame) = 0;
};

}  // namespace trellidscan

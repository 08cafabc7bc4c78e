#pragma once
// Seeded media for the upload tests: a JPEG photo and an MP4 movie whose frames carry their index
// in their colour.
#include "platform/ui/Image.h"

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <filesystem>
#include <vector>

namespace uploadtest {

inline constexpr double kFps = 10;

// Colour of frame `index` (B, G, R): blue rises and red falls by 7 per frame (up to 30 frames).
inline cv::Scalar frameColour(int index) { return cv::Scalar(20 + 7 * index, 100, 230 - 7 * index); }
// The frame a colour comes from, nearest by blue and red (compression moves them by a few steps).
inline int frameIndexOf(int blue, int red) { return static_cast<int>(std::lround(((blue - 20) + (230 - red)) / 14.0)); }

// `frames` frames of 64 x 48 at 10 per second; false when no MP4 writer is available.
inline bool writeMovie(const std::filesystem::path& path, int frames) {
    cv::VideoWriter writer(path.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), kFps,
                           cv::Size(64, 48));
    if (!writer.isOpened()) return false;
    for (int i = 0; i < frames; ++i) writer.write(cv::Mat(48, 64, CV_8UC3, frameColour(i)));
    writer.release();
    return std::filesystem::file_size(path) > 0;
}

inline std::vector<std::uint8_t> photoJpeg(int width = 320, int height = 240) {
    return ui::Image::solid(ui::Color::rgba(0.2, 0.5, 0.8), {static_cast<double>(width), static_cast<double>(height)})
        .jpegData(90);
}

}  // namespace uploadtest

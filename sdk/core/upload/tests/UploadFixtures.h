#pragma once
// Seeded media for the upload tests: a JPEG photo and an MP4 movie whose frames carry their index
// in their colour.
#include "platform/av/testing/MovieFixtures.h"
#include "platform/ui/Image.h"

#include <filesystem>
#include <vector>

namespace uploadtest {

inline constexpr int kFps = 10;

// The frame a colour comes from.
inline int frameIndexOf(int blue, int red) { return avtest::pictureIndexOf(blue, red); }

// `frames` frames of 64 x 48 at 10 per second, H.264 as the recorder writes.
inline bool writeMovie(const std::filesystem::path& path, int frames) {
    return avtest::writeMovie(path, {.frames = frames, .framesPerSecond = kFps});
}

inline std::vector<std::uint8_t> photoJpeg(int width = 320, int height = 240) {
    return ui::Image::solid(ui::Color::rgba(0.2, 0.5, 0.8), {static_cast<double>(width), static_cast<double>(height)})
        .jpegData(90);
}

}  // namespace uploadtest

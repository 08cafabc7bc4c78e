#pragma once
// Movies for tests, written by the capture stand-in's own movie writer: each picture a flat colour
// that tells its number, at a given rate.
#include "platform/av/Frame.h"
#include "platform/av/detail/MovieCodec.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>

namespace avtest {

struct MovieShape {
    int frames = 30;
    int framesPerSecond = 10;
    int width = 64;
    int height = 48;
    bool h264 = true;  // else MPEG-4 part 2
    std::string container = "mp4";
};

// Blue, green and red of picture `index`: blue rises and red falls by 7 a picture (up to 30).
inline void pictureColour(int index, std::uint8_t bgr[3]) {
    bgr[0] = static_cast<std::uint8_t>(20 + 7 * index);
    bgr[1] = 100;
    bgr[2] = static_cast<std::uint8_t>(230 - 7 * index);
}
// The picture a colour comes from, nearest by blue and red (compression moves them a few steps).
inline int pictureIndexOf(int blue, int red) {
    return static_cast<int>(std::lround(((blue - 20) + (230 - red)) / 14.0));
}

// False, with the writer's error in `why`, when the movie cannot be written.
inline bool writeMovie(const std::filesystem::path& file, const MovieShape& shape, std::string* why = nullptr) {
    foundation::Error error;
    auto writer = av::detail::MovieWriter::open(file,
                                                {.container = shape.container,
                                                 .preferH264 = shape.h264,
                                                 .width = shape.width,
                                                 .height = shape.height,
                                                 .frameRate = shape.framesPerSecond},
                                                &error);
    const auto failed = [&] {
        if (why) *why = error.localizedDescription();
        return false;
    };
    if (!writer) return failed();
    for (int i = 0; i < shape.frames; ++i) {
        av::Frame f;
        f.width = shape.width;
        f.height = shape.height;
        f.bgra.resize(static_cast<std::size_t>(shape.width) * shape.height * 4);
        std::uint8_t bgr[3];
        pictureColour(i, bgr);
        for (std::size_t p = 0; p < f.bgra.size(); p += 4) {
            f.bgra[p] = bgr[0];
            f.bgra[p + 1] = bgr[1];
            f.bgra[p + 2] = bgr[2];
            f.bgra[p + 3] = 255;
        }
        if (!writer->write(f, std::int64_t{i} * 1'000'000 / shape.framesPerSecond, &error)) return failed();
    }
    if (const auto finished = writer->finish()) {
        error = *finished;
        return failed();
    }
    return true;
}

}  // namespace avtest

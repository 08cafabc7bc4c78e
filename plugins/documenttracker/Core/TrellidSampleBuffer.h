#pragma once
// A camera frame as the tracker reads it: a view of a locked pixel buffer that stays valid and
// unchanged while the call that received it runs.
#include <cstddef>
#include <cstdint>

// Four-character code of 32-bit BGRA pixels.
inline constexpr std::uint32_t kTrellidPixelFormatBGRA = 0x42475241;

struct TrellidSampleBuffer {
    const std::uint8_t* baseAddress = nullptr;
    std::size_t length = 0;  // bytes readable from baseAddress
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    std::uint32_t pixelFormat = kTrellidPixelFormatBGRA;
    // The pixels already stand as a person sees the scene (a photo, a video file, a desktop
    // webcam), not in a phone sensor's landscape-right: the engine reads them unturned.
    bool upright = false;

    // True when the view covers height rows of bytesPerRow (the last row at least width pixels)
    // of BGRA pixels.
    bool isValidBGRA() const {
        if (pixelFormat != kTrellidPixelFormatBGRA || !baseAddress || width <= 0 || height <= 0) return false;
        const std::size_t row = 4 * static_cast<std::size_t>(width);
        if (bytesPerRow < row) return false;
        return length >= bytesPerRow * static_cast<std::size_t>(height - 1) + row;
    }
};

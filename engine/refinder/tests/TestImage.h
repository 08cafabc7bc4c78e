#pragma once
// Small 8-bit images for the line-finder tests.

#include "platform/minimg/MinImg.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace nq::refinder::testing {

struct TestImage {
    int width, height, channels;
    std::vector<uint8_t> pixels;
    MinImg img;

    TestImage(int w, int h, int ch = 1, uint8_t fill = 0)
        : width(w), height(h), channels(ch), pixels(size_t(w) * h * ch, fill) {
        WrapSolidBufferWithMinImage(&img, pixels.data(), w, h, ch, TYP_UINT8);
    }
    // Every channel of pixel (x, y) from f(x, y).
    TestImage(int w, int h, int ch, const std::function<uint8_t(int, int)>& f) : TestImage(w, h, ch) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < ch; ++c) at(x, y, c) = f(x, y);
    }
    TestImage(const TestImage&) = delete;
    uint8_t& at(int x, int y, int c = 0) { return pixels[(size_t(y) * width + x) * channels + c]; }
    uint8_t at(int x, int y, int c = 0) const { return pixels[(size_t(y) * width + x) * channels + c]; }
    const MinImg* get() const { return &img; }
    MinImg& ref() { return img; }
};

inline uint8_t Pixel(const MinImg& img, int x, int y) { return GetMinImageLine(&img, y)[x]; }

// An owned kit image freed at the end of the scope.
struct KitImage {
    MinImg img;
    ~KitImage() { FreeMinImage(&img); }
};

}  // namespace nq::refinder::testing

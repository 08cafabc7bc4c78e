#pragma once
// Small helpers shared by the engine image tests.

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/image/Image.h"

namespace image_test {

inline std::vector<uint8_t> Pixels(const nq::trellid::Image& img) {
    std::vector<uint8_t> out;
    for (int y = 0; y < img.height; ++y)
        out.insert(out.end(), img.data + y * img.stride, img.data + y * img.stride + img.width * img.channels);
    return out;
}

inline uint8_t& At(nq::trellid::Image& img, int x, int y, int c = 0) {
    return img.data[y * img.stride + x * img.channels + c];
}

// An owning image with pixels from a seeded generator.
inline nq::trellid::Image Random(int w, int h, int ch, unsigned seed) {
    std::vector<uint8_t> buf(static_cast<size_t>(w) * h * ch);
    std::mt19937 rng(seed);
    for (auto& b : buf) b = static_cast<uint8_t>(rng() & 255);
    return nq::trellid::Image(buf.data(), buf.size(), w, h, 0, ch);
}

// An owning image whose pixel (x, y, c) is f(x, y, c).
inline nq::trellid::Image Make(int w, int h, int ch, const std::function<int(int, int, int)>& f) {
    std::vector<uint8_t> buf(static_cast<size_t>(w) * h * ch);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c)
                buf[(static_cast<size_t>(y) * w + x) * ch + c] = static_cast<uint8_t>(f(x, y, c));
    return nq::trellid::Image(buf.data(), buf.size(), w, h, 0, ch);
}

// Runs f and returns the message of the exception of type E it throws ("" when none).
template <typename E, typename F>
std::string MessageOf(F&& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return {};
}

}  // namespace image_test

#pragma once
// Small helpers shared by the kit's tests.

#include "platform/minimg/MinImg.h"

#include <cstdint>
#include <vector>

// Frees an allocated kit image when the test scope ends.
struct OwnedImage {
    MinImg img;
    OwnedImage() = default;
    OwnedImage(int w, int h, int ch, MinTyp type) { NewMinImagePrototype(&img, w, h, ch, type); }
    ~OwnedImage() { FreeMinImage(&img); }
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    MinImg* operator&() { return &img; }
    const MinImg* get() const { return &img; }
    template <typename T = uint8_t>
    T& at(int x, int y, int c = 0) const {
        return reinterpret_cast<T*>(img.data + static_cast<std::ptrdiff_t>(y) * img.stride)[x * img.channels + c];
    }
};

// Fills a u8 image row by row from a flat list of samples.
inline void setPixels(const MinImg* img, const std::vector<int>& v) {
    size_t k = 0;
    for (int y = 0; y < img->height; ++y)
        for (int i = 0; i < img->width * img->channels; ++i)
            img->data[static_cast<std::ptrdiff_t>(y) * img->stride + i] = static_cast<uint8_t>(v[k++]);
}

template <typename T = uint8_t>
std::vector<int> getPixels(const MinImg* img) {
    std::vector<int> out;
    for (int y = 0; y < img->height; ++y) {
        const T* r = reinterpret_cast<const T*>(img->data + static_cast<std::ptrdiff_t>(y) * img->stride);
        for (int i = 0; i < img->width * img->channels; ++i) out.push_back(static_cast<int>(r[i]));
    }
    return out;
}

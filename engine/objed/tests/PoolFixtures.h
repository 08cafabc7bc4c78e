#pragma once
// Small images for the pool and Haar tests: owned 8-bit images and hand-computed integrals.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "platform/minimg/MinImg.h"

namespace objed::test {

// Owning pointers to pools and classifiers made by their factories.
struct PoolDeleter {
    void operator()(ImagePool* p) const { ImagePool::destroy(p); }
};
struct ClassifierDeleter {
    void operator()(Classifier* c) const { Classifier::destroy(c); }
};
using PoolPtr = std::unique_ptr<ImagePool, PoolDeleter>;
using ClassifierPtr = std::unique_ptr<Classifier, ClassifierDeleter>;

// An owned image; freed with the fixture.
struct OwnedImage {
    MinImg img;
    OwnedImage(int w, int h, int channels, MinTyp type = TYP_UINT8) {
        NewMinImagePrototype(&img, w, h, channels, type, true);
        ZeroFillMinImage(&img);
    }
    // One value per sample, row by row.
    OwnedImage(int w, int h, int channels, const std::vector<int>& samples) : OwnedImage(w, h, channels) {
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < w * channels; ++i)
                img.data[y * img.stride + i] = static_cast<uint8_t>(samples[size_t(y * w * channels + i)]);
    }
    OwnedImage(const OwnedImage&) = delete;
    ~OwnedImage() { FreeMinImage(&img); }
    int at(int x, int y, int c = 0) const { return img.data[y * img.stride + x * img.channels + c]; }
    MinImg* get() { return &img; }
};

inline uint32_t integralAt(const MinImg* integral, int x, int y) {
    uint32_t v;
    std::memcpy(&v, integral->data + y * integral->stride + x * 4, 4);
    return v;
}

// A pool that serves one hand-made integral under every name (and counts the requests).
class FixedIntegralPool final : public ImagePool {
public:
    explicit FixedIntegralPool(const MinImg* integral) : integral_(*integral) {}
    int update(const MinImg*) override { return 0; }
    int update(const std::string&) override { return 0; }
    MinImg* integral(const std::string& name) override {
        names.push_back(name);
        return &integral_;
    }
    MinImg* squaredIntegral(const std::string&) override { return &empty_; }
    MinImg* image(const std::string&) override { return &empty_; }
    MinImg* base() override { return &empty_; }
    std::vector<std::string> imageNames() const override { return names; }
    std::vector<std::string> integralNames() const override { return names; }
    std::vector<std::string> names;

private:
    MinImg integral_;
    MinImg empty_;
};

// The (w + 1) x (h + 1) integral of a single-channel image, summed directly.
struct HandIntegral {
    OwnedImage integral;
    explicit HandIntegral(const OwnedImage& image)
        : integral(image.img.width + 1, image.img.height + 1, 1, TYP_UINT32) {
        for (int y = 1; y <= image.img.height; ++y)
            for (int x = 1; x <= image.img.width; ++x) {
                uint32_t sum = 0;
                for (int yy = 0; yy < y; ++yy)
                    for (int xx = 0; xx < x; ++xx) sum += static_cast<uint32_t>(image.at(xx, yy));
                std::memcpy(integral.img.data + y * integral.img.stride + x * 4, &sum, 4);
            }
    }
};

}  // namespace objed::test

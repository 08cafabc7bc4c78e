#pragma once
// The image pool: the base item and two name-ordered maps (images, integrals) of items that live
// as long as the pool. A name registered as an integral is always registered as an image too.

#include <map>
#include <memory>
#include <string>

#include "engine/objed/ImagePool.h"
#include "engine/objed/detail/ImagePoolItem.h"

namespace objed {

class ImagePoolImpl final : public ImagePool {
public:
    ImagePoolImpl();
    ~ImagePoolImpl() override;

    int update(const MinImg* image) override;
    int update(const std::string& name) override;
    MinImg* integral(const std::string& name) override;
    MinImg* squaredIntegral(const std::string& name) override;
    MinImg* image(const std::string& name) override;
    MinImg* base() override;
    std::vector<std::string> imageNames() const override;
    std::vector<std::string> integralNames() const override;

private:
    using ItemMap = std::map<std::string, std::unique_ptr<ImagePoolItem>>;

    ImagePoolItem base_;
    ItemMap images_;
    ItemMap integrals_;
    ItemMap squaredIntegrals_;
};

// Computes the operation `operation` of `source` into `item`: 0, or -1 for a missing or empty
// source or an unknown operation, or the status of gradient variants.
int computePoolImage(ImagePoolItem* item, const std::string& operation, const MinImg* source);
// (w + 1) x (h + 1) integral of `image` into `item`; -1 when the image has no pixels.
int computePoolIntegral(ImagePoolItem* item, const MinImg* image);
// The same over the squares of a one-channel 8-bit image's pixels; -1 for another format.
int computePoolSquaredIntegral(ImagePoolItem* item, const MinImg* image);

}  // namespace objed

/*
 * Derives named images from one base image and keeps them, along with their integrals and squared
 * integrals, in maps ordered by name. A name may be chained, meaning its operation runs on another
 * named image instead of the base. The first request for a name registers and computes it, and
 * later requests return the stored view. Passing a new base image to update recomputes what is
 * registered, sources before the images and integrals that depend on them.
 */
#include "engine/objed/detail/ImagePoolImpl.h"

#include "engine/objed/Preprocessing.h"
#include "engine/objed/detail/ImagePoolSse2.h"
#include "engine/objed/detail/PoolNames.h"
#include "platform/minimg/MinImg.h"

namespace objed {
namespace {

bool hasPixels(const MinImg* image) { return image && image->data && image->width > 0 && image->height > 0; }

}  // namespace

int computePoolImage(ImagePoolItem* item, const std::string& operation, const MinImg* source) {
    if (!item || !hasPixels(source)) return MIN_BAD_ARGS;
    const PoolOperationKind kind = parsePoolOperation(operation);
    if (kind.operation == PoolOperation::Unknown) return MIN_BAD_ARGS;
    const int w = source->width, h = source->height;
    // Output is sized only inside the chosen case, so a rejected operation leaves the item alone.
    // Each result is 8-bit and as large as its source.
    const auto sized = [&](int channels) { return item->image(w, h, channels, TYP_UINT8); };
    switch (kind.operation) {
        case PoolOperation::Gray:
            PrepareGrayImage(sized(1), source);
            return 0;
        case PoolOperation::Saturation:
            PrepareSaturationImage(sized(1), source);
            return 0;
        case PoolOperation::Channel:
            PrepareChannelImage(sized(1), source, kind.n);
            return 0;
        case PoolOperation::RawCanny:
            PrepareRawCannyImageFast(sized(1), source);
            return 0;
        case PoolOperation::Filter:
            PrepareFilterImage(sized(1), source, kind.n);
            return 0;
        case PoolOperation::NoSalt:
            PrepareNoSaltImage(sized(1), source);
            return 0;
        case PoolOperation::Gradient: {
            // Of the operations here, only this one reports a status; a positive one is turned
            // into 0.
            const int status = PrepareGradientImageFast(sized(1), source, kind.n);
            return status < 0 ? status : 0;
        }
        case PoolOperation::Canny:
            // A direction outside 0..2 returns 0 without touching the item, so status 0 alone does
            // not prove that there are pixels.
            if (kind.n >= 0 && kind.n <= 2) PrepareCannyImage(sized(1), source, kind.n);
            return 0;
        case PoolOperation::Hog:
            if (kind.n == 0) PrepareHog45Image(sized(8), source);
            return 0;
        case PoolOperation::Unknown:
            break;
    }
    return MIN_BAD_ARGS;
}

int computePoolIntegral(ImagePoolItem* item, const MinImg* image) {
    if (!item || !hasPixels(image)) return MIN_BAD_ARGS;
    // The extra row and column of zeros let a rectangle touching the top or left edge use the same
    // four-corner formula. For pixels 1 2 over 3 4 the far corner holds 10, and the whole image
    // sums to 10 - 0 - 0 + 0.
    MinImg* integral = item->image(image->width + 1, image->height + 1, image->channels, TYP_UINT32);
    if (!hasPixels(integral)) return MIN_NO_MEMORY;
    // The item reuses its buffer when the size still fits, so the border may hold entries of an
    // earlier image and must be cleared each time.
    ZeroImageTopLeftBorder(integral);
    MinImg inner;
    // The inner header starts at (1, 1) of the integral, so the sums land beside the zero border.
    int status = GetMinImageRegion(&inner, integral, 1, 1, image->width, image->height);
    if (status >= 0) status = IntegrateImage(&inner, image, IO_BOTH);
    return status < 0 ? status : 0;
}

int computePoolSquaredIntegral(ImagePoolItem* item, const MinImg* image) {
    if (!item || !hasPixels(image) || image->channels != 1 || image->type != TYP_UINT8) return MIN_BAD_ARGS;
    MinImg* integral = item->image(image->width + 1, image->height + 1, 1, TYP_UINT32);
    if (!hasPixels(integral)) return MIN_NO_MEMORY;
    ZeroImageTopLeftBorder(integral);
    [[maybe_unused]] const bool sse2 = simd::useSse2();
    for (int y = 0; y < image->height; ++y) {
        const uint8_t* src = image->data + static_cast<std::ptrdiff_t>(y) * image->stride;
        const auto* above =
            reinterpret_cast<const uint32_t*>(integral->data + static_cast<std::ptrdiff_t>(y) * integral->stride);
        auto* row = reinterpret_cast<uint32_t*>(integral->data + static_cast<std::ptrdiff_t>(y + 1) * integral->stride);
        // Holds the sum of squares in this row so far; adding the entry above completes the
        // rectangle from the origin. With rows 3 4 and 1 2 the first gives 9 and 25, the second 1
        // + 9 = 10 and 5 + 25 = 30. Entries wrap after 66051 pixels of value 255, but a
        // four-corner difference stays exact while the window's own sum fits in 32 bits.
        uint32_t run = 0;
        int x = 0;
#if defined(QV_SIMD_X86)
        // The scalar loop carries on from the returned x, so run must then hold the sum of squares
        // of the first x pixels.
        if (sse2) x = detail::squaredIntegralRowSse2(src, above, row, image->width, run);
#endif
        for (; x < image->width; ++x) {
            run += static_cast<uint32_t>(src[x]) * src[x];
            row[x + 1] = above[x + 1] + run;
        }
    }
    return 0;
}

ImagePool* ImagePool::create() { return new ImagePoolImpl(); }

// Clears the caller's pointer as well, so a second call deletes null and does nothing.
void ImagePool::destroy(ImagePool*& pool) {
    delete pool;
    pool = nullptr;
}

ImagePool::~ImagePool() = default;

ImagePoolImpl::ImagePoolImpl() = default;

ImagePoolImpl::~ImagePoolImpl() = default;

MinImg* ImagePoolImpl::base() { return base_.view(); }

MinImg* ImagePoolImpl::image(const std::string& name) {
    if (auto it = images_.find(name); it != images_.end()) return it->second->view();
    // Registers the unregistered links of the chain, shortest first (iteratively: names come
    // from model files and may be long).
    std::vector<std::string> chain{name};
    // Walks from the requested name towards the base and stops at an unchained name or one whose
    // source is registered. If C comes from B and B from A, with none registered, the chain is C,
    // B, A.
    while (true) {
        const PoolNameParts parts = splitPoolName(chain.back());
        if (!parts.chained || images_.count(parts.source)) break;
        chain.push_back(parts.source);
    }
    ImagePoolItem* item = nullptr;
    // Running backwards computes A, then B, then C, so the lookup of a link's source with at()
    // finds an entry.
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
        const PoolNameParts parts = splitPoolName(*link);
        const MinImg* source = parts.chained ? images_.at(parts.source)->view() : base_.view();
        item = images_.emplace(*link, std::make_unique<ImagePoolItem>()).first->second.get();
        // A failed computation leaves the view without pixels until an update succeeds.
        computePoolImage(item, parts.operation, source);
    }
    return item->view();
}

MinImg* ImagePoolImpl::integral(const std::string& name) {
    if (auto it = integrals_.find(name); it != integrals_.end()) return it->second->view();
    ImagePoolItem* item = integrals_.emplace(name, std::make_unique<ImagePoolItem>()).first->second.get();
    // Calling image() registers the name there too, which update relies on when it looks up each
    // integral's image. The status is dropped, so a failure shows as a view without pixels.
    computePoolIntegral(item, image(name));
    return item->view();
}

MinImg* ImagePoolImpl::squaredIntegral(const std::string& name) {
    if (auto it = squaredIntegrals_.find(name); it != squaredIntegrals_.end()) return it->second->view();
    ImagePoolItem* item = squaredIntegrals_.emplace(name, std::make_unique<ImagePoolItem>()).first->second.get();
    computePoolSquaredIntegral(item, image(name));
    return item->view();
}

// Unlike image(), this does not create a missing source: a chained name whose source is
// unregistered fails with MIN_BAD_ARGS. An image already registered is not computed again, only
// its integral if that is absent.
int ImagePoolImpl::update(const std::string& name) {
    if (images_.find(name) == images_.end()) {
        const PoolNameParts parts = splitPoolName(name);
        ImagePoolItem* item = images_.emplace(name, std::make_unique<ImagePoolItem>()).first->second.get();
        const MinImg* source = base_.view();
        if (parts.chained) {
            const auto it = images_.find(parts.source);
            source = it == images_.end() ? nullptr : it->second->view();
        }
        const int status = computePoolImage(item, parts.operation, source);
        if (status < 0) return status;
    }
    if (integrals_.find(name) != integrals_.end()) return 0;
    ImagePoolItem* item = integrals_.emplace(name, std::make_unique<ImagePoolItem>()).first->second.get();
    const MinImg* view = images_.at(name)->view();
    if (!hasPixels(view)) return MIN_BAD_ARGS;
    return computePoolIntegral(item, view);
}

int ImagePoolImpl::update(const MinImg* image) {
    if (!image) return MIN_BAD_ARGS;
    // The pool works on its own copy, so later computations do not read the caller's image.
    MinImg* copy = base_.image(image->width, image->height, image->channels, image->type);
    int status = CopyMinImage(copy, image);
    if (status < 0) return status;

    // Base names; the edge images of up to three directions are computed together afterwards.
    const MinImg* directions[3] = {nullptr, nullptr, nullptr};
    for (auto& [name, item] : images_) {
        const PoolNameParts parts = splitPoolName(name);
        if (parts.chained) continue;
        if (name.rfind("canny", 0) == 0) {
            const int n = parsePoolOperation(name).n;
            // Only the output is reserved here; a direction that nobody registered stays null in
            // the array.
            if (n >= 0 && n <= 2) directions[n] = item->image(copy->width, copy->height, 1, TYP_UINT8);
            continue;
        }
        status = computePoolImage(item.get(), parts.operation, copy);
        // The first failure ends the update. Items not yet reached keep the content of the
        // previous base image, so after a negative status the pool may mix two images.
        if (status < 0) return status;
    }
    if (directions[0] || directions[1] || directions[2]) PrepareCannyImagesAllDirs(directions, copy);

    // Chains, in name order: a chain's source is a proper prefix of its name, so it is already fresh.
    for (auto& [name, item] : images_) {
        const PoolNameParts parts = splitPoolName(name);
        if (!parts.chained) continue;
        const auto source = images_.find(parts.source);
        status =
            computePoolImage(item.get(), parts.operation, source == images_.end() ? nullptr : source->second->view());
        if (status < 0) return status;
    }

    // Integrals come after both image passes because they sum the refreshed pixels.
    for (auto& [name, item] : integrals_) {
        const MinImg* view = images_.at(name)->view();
        if (!hasPixels(view)) return MIN_BAD_ARGS;
        status = computePoolIntegral(item.get(), view);
        if (status < 0) return status;
    }
    for (auto& [name, item] : squaredIntegrals_) {
        // No pixel test is needed first, as the function itself rejects an empty image or one that
        // is not 8-bit with one channel.
        status = computePoolSquaredIntegral(item.get(), images_.at(name)->view());
        if (status < 0) return status;
    }
    return 0;
}

std::vector<std::string> ImagePoolImpl::imageNames() const {
    std::vector<std::string> names;
    for (const auto& entry : images_) names.push_back(entry.first);
    return names;
}

// Names held only as squared integrals are not listed.
std::vector<std::string> ImagePoolImpl::integralNames() const {
    std::vector<std::string> names;
    for (const auto& entry : integrals_) names.push_back(entry.first);
    return names;
}

}  // namespace objed

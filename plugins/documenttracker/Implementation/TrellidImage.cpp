#include "plugins/documenttracker/Implementation/TrellidImage.h"

#include "platform/ui/Image.h"
#include "plugins/documenttracker/Core/TrellidSampleBuffer.h"
#include "plugins/documenttracker/Implementation/TrellidQuadrangle.h"

#include <exception>
#include <stdexcept>
#include <vector>

namespace {

nq::trellid::Image rgbImage(std::vector<unsigned char>& rgb, int width, int height) {
    return nq::trellid::Image(rgb.data(), rgb.size(), width, height, 3 * width, 3);
}

}  // namespace

TrellidImage TrellidImage::initWithBuffer(const TrellidSampleBuffer& buffer) {
    return TrellidImage(wrapSampleBuffer(buffer));
}

TrellidImage TrellidImage::initWithImage(const ui::Image& image) { return TrellidImage(wrapUIImage(image)); }

nq::trellid::Image TrellidImage::wrapSampleBuffer(const TrellidSampleBuffer& buffer) {
    if (!buffer.isValidBGRA())
        throw std::invalid_argument("TrellidImage: the sample buffer is not a complete BGRA frame");
    const int w = buffer.width, h = buffer.height;
    std::vector<unsigned char> rgb(3 * static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = buffer.baseAddress + static_cast<std::size_t>(y) * buffer.bytesPerRow;
        unsigned char* dst = rgb.data() + 3 * static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x, src += 4, dst += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
        }
    }
    return rgbImage(rgb, w, h);
}

nq::trellid::Image TrellidImage::wrapUIImage(const ui::Image& image) {
    if (image.isNull()) throw std::invalid_argument("TrellidImage: the platform image is null");
    // The platform image hands out B, G, R, A rows without padding.
    const std::vector<std::uint8_t> bgra = image.bgraBytes();
    const int w = image.pixelWidth(), h = image.pixelHeight();
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (w <= 0 || h <= 0 || bgra.size() < 4 * pixels)
        throw std::invalid_argument("TrellidImage: the platform image has no readable pixels");
    std::vector<unsigned char> rgb(3 * pixels);
    for (std::size_t i = 0; i < pixels; ++i) {
        rgb[3 * i] = bgra[4 * i + 2];
        rgb[3 * i + 1] = bgra[4 * i + 1];
        rgb[3 * i + 2] = bgra[4 * i];
    }
    return rgbImage(rgb, w, h);
}

std::optional<TrellidImage> TrellidImage::cropWithQuadrangle(const TrellidQuadrangle& quadrangle) const {
    nq::trellid::Image copy(image_);
    const nq::trellid::Quadrangle quad = quadrangle.getUnwrapped();
    try {
        copy.Crop(quad);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return TrellidImage(copy);
}

std::optional<TrellidImage> TrellidImage::cropWithQuadrangle(const TrellidQuadrangle& quadrangle, ui::Size size) const {
    nq::trellid::Image copy(image_);
    const nq::trellid::Quadrangle quad = quadrangle.getUnwrapped();
    try {
        copy.Crop(quad, static_cast<int>(size.width), static_cast<int>(size.height));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return TrellidImage(copy);
}

void TrellidImage::maskImageRegionRectangle(const ui::Rect& rect) {
    image_.MaskImageRegionRectangle(
        nq::trellid::Rectangle(static_cast<int>(rect.origin.x), static_cast<int>(rect.origin.y),
                               static_cast<int>(rect.size.width), static_cast<int>(rect.size.height)),
        0);
}

void TrellidImage::maskImageRegionQuadrangle(const TrellidQuadrangle& quadrangle, int expand) {
    image_.MaskImageRegionQuadrangle(quadrangle.getUnwrapped(), expand);
}

ui::Image TrellidImage::uiImage() const {
    const int w = image_.width, h = image_.height;
    if (image_.channels != 3 || w <= 0 || h <= 0 || !image_.data || image_.stride < 3 * w) return {};
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    std::vector<std::uint8_t> rgba(4 * pixels);
    for (int y = 0; y < h; ++y) {
        const unsigned char* src = image_.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.stride);
        std::uint8_t* dst = rgba.data() + 4 * static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x, src += 3, dst += 4) {
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
            dst[3] = 255;
        }
    }
    return ui::Image::fromPixels(w, h, 4 * w, ui::PixelFormat::RGBA8, rgba);
}

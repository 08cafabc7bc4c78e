#pragma once
// Platform wrapper of an engine image: owns a deep copy, converts between the engine's 8-bit RGB
// and camera frames (BGRA) or platform images, crops by an outline and masks regions in place.
#include "engine/image/Image.h"
#include "platform/ui/Geometry.h"

#include <optional>

namespace ui {
class Image;
}
struct TrellidSampleBuffer;
class TrellidQuadrangle;

class TrellidImage {
public:
    TrellidImage() = default;
    explicit TrellidImage(const nq::trellid::Image& image) : image_(image) {}
    // std::invalid_argument unless the buffer is a complete BGRA frame.
    static TrellidImage initWithBuffer(const TrellidSampleBuffer& buffer);
    // std::invalid_argument for a null platform image.
    static TrellidImage initWithImage(const ui::Image& image);

    nq::trellid::Image& getUnwrapped() { return image_; }
    const nq::trellid::Image& getUnwrapped() const { return image_; }

    // 3-channel RGB, rows of 3 x width bytes.
    static nq::trellid::Image wrapSampleBuffer(const TrellidSampleBuffer& buffer);
    static nq::trellid::Image wrapUIImage(const ui::Image& image);

    // A new image of the outline's region; none when the engine cannot crop. The receiver is unchanged.
    std::optional<TrellidImage> cropWithQuadrangle(const TrellidQuadrangle& quadrangle) const;
    std::optional<TrellidImage> cropWithQuadrangle(const TrellidQuadrangle& quadrangle, ui::Size size) const;

    void maskImageRegionRectangle(const ui::Rect& rect);
    void maskImageRegionQuadrangle(const TrellidQuadrangle& quadrangle, int expand = 0);

    // A new platform image of the RGB pixels (alpha 255); null for an empty image or another
    // channel count.
    ui::Image uiImage() const;

private:
    nq::trellid::Image image_;
};

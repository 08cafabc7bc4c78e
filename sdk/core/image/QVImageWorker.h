#pragma once
// Stateless image operations used across the SDK: the upload thumbnail, received thumbnails,
// blur, the chat bubble mask, tint, fade, solid and stretchable images. Any thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

namespace ui {
class ShapeLayer;
}

class QVImageWorker {
public:
    // The size the thumbnail is drawn at: fitted into 80 x 60 points; smaller images keep theirs.
    static ui::Size thumbnailSize(ui::Size size);
    // JPEG (quality 0) of the thumbnail, Base64 without line breaks; empty for an empty image.
    static std::string getCompressedBase64(const ui::Image& image);
    // Base64 (foreign characters skipped) to an image, blurred; null for none or undecodable data.
    static ui::Image decodeBase64ToImage(const std::optional<std::string>& base64);
    static ui::Image blurredImageWithImage(const ui::Image& image);
    // Rounded corners of 15 points except the bottom-right one of 3.
    static std::shared_ptr<ui::ShapeLayer> qvCornerRadiusMask(const ui::Rect& rect);
    // No image gives none; no colour gives the image itself.
    static ui::Image image(const ui::Image& image, const std::optional<ui::Color>& tintColor);
    static ui::Image image(const ui::Image& image, double alpha);
    static ui::Image imageFromColor(const ui::Color& color);
    static ui::Image imageFromColor(const ui::Color& color, ui::Size size);
    static ui::Image resizableCenterImage(const ui::Image& image);
    static ui::Image resizableWidthImage(const ui::Image& image);
    static ui::Image rotatePixelDataToNativeOrientation(const ui::Image& image) { return image.upright(); }
};

// Makes received previews (the data model's Base64 thumbnails) decode and blur through
// decodeBase64ToImage.
void qv_installImageWorkerDecoder();

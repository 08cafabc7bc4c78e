/*
 * Makes small Base64 previews of photos and turns received ones back into images, and also builds
 * masks, tints, fades and solid or stretchable images. Outward, a photo is fitted to the thumbnail
 * box, redrawn, packed as JPEG and encoded; inward, text is decoded, read as an image and blurred.
 * The decoder installed at the end links the inward path to the data model, which gets plain RGBA
 * bytes. No state is kept between calls.
 */
#include "sdk/core/image/QVImageWorker.h"

#include <cmath>
#include <numbers>

#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Layer.h"
#include "sdk/core/datamodel/QVImageDecoder.h"
#include "sdk/core/image/QVBase64.h"

namespace {
constexpr float kThumbWidth = 80, kThumbHeight = 60;
constexpr float kThumbRatio = 1.3333334f;
}  // namespace

ui::Size QVImageWorker::thumbnailSize(ui::Size size) {
    // Single precision on purpose: the ratio is compared with the float nearest to 4/3.
    float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
    // Written as a negation so that NaN is refused too; it also keeps zero out of the divisions
    // below.
    if (!(w > 0 && h > 0)) return {};
    if (h > kThumbHeight || w > kThumbWidth) {
        const float r = w / h;
        // Narrower than 4:3, so the height is the limit: 3000 x 4000 gives a width of 3000 * 60 /
        // 4000 = 45. The width must be worked out before h is overwritten.
        if (r < kThumbRatio) {
            w = w * kThumbHeight / h;
            h = kThumbHeight;
        } else if (r > kThumbRatio) {
            // Wider than 4:3, so the width is the limit: 160 x 60 becomes 80 x 30.
            h = h * kThumbWidth / w;
            w = kThumbWidth;
        } else {
            w = kThumbWidth;
            h = kThumbHeight;
        }
    }
    return {w, h};
}

std::string QVImageWorker::getCompressedBase64(const ui::Image& image) {
    const ui::Size target = thumbnailSize(image.size());
    if (target.isEmpty()) return {};
    // Scale 1 makes a point one pixel, so a 400 x 300 photo yields 80 x 60 pixels on any screen.
    const ui::Image thumb = image.scaledTo(target, 1);
    if (thumb.isNull()) return {};
    return qv_base64Encode(thumb.jpegData(0));
}

ui::Image QVImageWorker::decodeBase64ToImage(const std::optional<std::string>& base64) {
    if (!base64) return {};
    const auto bytes = qv_base64Decode(*base64);
    if (bytes.empty()) return {};
    const ui::Image img = ui::Image::fromData(bytes);
    if (img.isNull()) return {};
    return blurredImageWithImage(img);
}

ui::Image QVImageWorker::blurredImageWithImage(const ui::Image& image) { return image.blurred(3.0); }

std::shared_ptr<ui::ShapeLayer> QVImageWorker::qvCornerRadiusMask(const ui::Rect& r) {
    constexpr double pi = std::numbers::pi;
    ui::Path p;
    p.moveTo({r.minX() + 15, r.minY()});
    p.lineTo({r.maxX() - 15, r.minY()});
    // With y growing downwards, 3π/2 points up and 0 points right, so each arc starts where the
    // last line ended. Sides under 30 points would make the straight edges run backwards.
    p.addArc({r.maxX() - 15, r.minY() + 15}, 15, 3 * pi / 2, 0, true);
    p.lineTo({r.maxX(), r.maxY() - 3});
    p.addArc({r.maxX() - 3, r.maxY() - 3}, 3, 0, pi / 2, true);
    p.lineTo({r.minX() + 15, r.maxY()});
    p.addArc({r.minX() + 15, r.maxY() - 15}, 15, pi / 2, pi, true);
    p.lineTo({r.minX(), r.minY() + 15});
    p.addArc({r.minX() + 15, r.minY() + 15}, 15, pi, 3 * pi / 2, true);
    p.close();
    auto layer = std::make_shared<ui::ShapeLayer>();
    layer->setPath(std::move(p));
    return layer;
}

ui::Image QVImageWorker::image(const ui::Image& image, const std::optional<ui::Color>& tintColor) {
    if (image.isNull()) return {};
    if (!tintColor) return image;
    // The colour's own alpha becomes the opacity of the redrawn image, and AlwaysOriginal keeps a
    // view from tinting the result again.
    return image.redrawn(ui::DeviceProfile::current().scale, tintColor->alpha(), &*tintColor)
        .withRenderingMode(ui::RenderingMode::AlwaysOriginal);
}

ui::Image QVImageWorker::image(const ui::Image& image, double alpha) {
    if (image.isNull()) return {};
    return image.redrawn(ui::DeviceProfile::current().scale, alpha);
}

ui::Image QVImageWorker::imageFromColor(const ui::Color& color) { return imageFromColor(color, {1, 1}); }

ui::Image QVImageWorker::imageFromColor(const ui::Color& color, ui::Size size) {
    if (size.isEmpty()) return {};
    return ui::Image::solid(color, size, 1);
}

ui::Image QVImageWorker::resizableCenterImage(const ui::Image& image) {
    const ui::Size s = image.size();
    // Caps of half the size leave no middle of their own: 20 x 10 gives insets 5, 10, 5, 10.
    return image.resizable({s.height / 2, s.width / 2, s.height / 2, s.width / 2});
}

ui::Image QVImageWorker::resizableWidthImage(const ui::Image& image) {
    const ui::Size s = image.size();
    return image.resizable({-1, s.width / 2, -1, s.width / 2});
}

void qv_installImageWorkerDecoder() {
    qv_setImageDecoder([](const std::string& base64) -> std::optional<QVDecodedImage> {
        // A data-URL prefix is not Base64: its letters would be read as data.
        std::string_view text = base64;
        // Without a comma the text is left whole.
        if (text.starts_with("data:") && text.find(',') != std::string_view::npos)
            text.remove_prefix(text.find(',') + 1);
        const ui::Image img = QVImageWorker::decodeBase64ToImage(std::string(text));
        if (img.isNull()) return std::nullopt;
        QVDecodedImage out;
        out.width = img.pixelWidth();
        out.height = img.pixelHeight();
        const auto bgra = img.bgraBytes();
        out.rgba.resize(bgra.size());
        // Swaps blue and red: opaque red arrives as 0, 0, 255, 255 and leaves as 255, 0, 0, 255.
        // The i + 3 bound keeps an incomplete last group from being read past the end.
        for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
            out.rgba[i] = bgra[i + 2];
            out.rgba[i + 1] = bgra[i + 1];
            out.rgba[i + 2] = bgra[i];
            out.rgba[i + 3] = bgra[i + 3];
        }
        return out;
    });
}

/*
 * Shows a still or animated image by handing it to the view's layer, which does the placing and
 * drawing. setImage stores the image and refresh turns it into layer contents, tinting template
 * images on the way. Animated images copy their frames into the public animation fields, and
 * startAnimating builds a keyframe animation from those, kept on the layer under one fixed key.
 */
#include "platform/ui/ImageView.h"

#include "platform/ui/Animation.h"

namespace ui {
namespace {
constexpr const char* kAnimationKey = "contents";
ContentsGravity gravityFor(ContentMode m) {
    switch (m) {
        case ContentMode::ScaleToFill:
            return ContentsGravity::Resize;
        case ContentMode::ScaleAspectFit:
            return ContentsGravity::ResizeAspect;
        case ContentMode::ScaleAspectFill:
            return ContentsGravity::ResizeAspectFill;
        case ContentMode::Center:
            return ContentsGravity::Center;
        case ContentMode::Top:
            return ContentsGravity::Top;
        case ContentMode::Bottom:
            return ContentsGravity::Bottom;
        case ContentMode::Left:
            return ContentsGravity::Left;
        case ContentMode::Right:
            return ContentsGravity::Right;
    }
    // Reached only by a value outside the enumeration.
    return ContentsGravity::Resize;
}
}  // namespace

ImageView::ImageView(const Image& image) : View(Rect{{0, 0}, image.size()}) { setImage(image); }

void ImageView::setImage(const Image& image) {
    image_ = image;
    refresh();
    if (image.isAnimated()) {
        animationImages = image.frames();
        animationDuration = image.duration();
        startAnimating();
    } else if (isAnimating() && animationImages.empty()) {
        stopAnimating();
    }
}

// The defaults agree, ScaleToFill here and Resize in the layer, so a new view needs no call to
// this.
void ImageView::setContentMode(ContentMode m) {
    mode_ = m;
    layer()->setContentsGravity(gravityFor(m));
}

// The tint is baked into a new bitmap, so this must run again whenever tintColor() may have
// changed.
void ImageView::refresh() {
    if (!image_.isNull() && image_.renderingMode() == RenderingMode::AlwaysTemplate)
        layer()->setContents(image_.tinted(tintColor()));
    else
        layer()->setContents(image_);
}

void ImageView::startAnimating() {
    if (animationImages.empty()) return;
    auto a = std::make_shared<Animation>();
    a->keyPath = "contents";
    for (const auto& img : animationImages) a->values.emplace_back(img);
    // Without a positive duration, 15 images play for 0.5 s.
    a->duration = animationDuration > 0 ? animationDuration : animationImages.size() / 30.0;
    a->repeatCount = animationRepeatCount > 0 ? animationRepeatCount : Animation::kRepeatForever;
    // Frames switch at even times: one extra key time closes the last frame's span.
    for (size_t i = 0; i < animationImages.size(); ++i)
        a->keyTimes.push_back(static_cast<double>(i) / animationImages.size());
    // Three images give the values A, B, C, C at 0, 1/3, 2/3 and 1.
    a->values.emplace_back(animationImages.back());
    a->keyTimes.push_back(1);
    layer()->addAnimation(kAnimationKey, std::move(a));
}

void ImageView::stopAnimating() { layer()->removeAnimation(kAnimationKey); }

bool ImageView::isAnimating() const { return static_cast<bool>(layer()->animation(kAnimationKey)); }

}  // namespace ui

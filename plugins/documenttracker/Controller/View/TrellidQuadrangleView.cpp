/*
 * Maps detected quadrangles into the view and shows them in one of two ways, chosen by the mode.
 * In mode 1 every outline becomes its own layer that fades and then removes itself; otherwise one
 * layer made during configuration morphs from outline to outline. Layer changes that must wait are
 * queued on the main queue with weak references, so a layer that has gone is skipped.
 */
#include "plugins/documenttracker/Controller/View/TrellidQuadrangleView.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/Animation.h"
#include "plugins/documenttracker/Controller/View/TrellidMorphLayer.h"
#include "plugins/documenttracker/Implementation/TrellidQuadrangle.h"

namespace {

constexpr const char* kOpacityKey = "opacity";

}  // namespace

TrellidQuadrangleView::TrellidQuadrangleView() { setBackgroundColor(ui::Color::clearColor()); }

void TrellidQuadrangleView::configureWithMode(std::uint64_t mode) {
    if (mode == 0) {
        // Without this step the view has no persistent layer, and drawing in mode 0 does nothing.
        animLayer_ = std::make_shared<TrellidMorphLayer>();
        animLayer_->setStrokeColor(ui::Color::rgba(1, 1, 0));
        animLayer_->setFillColor(ui::Color::clearColor());
        animLayer_->setPath({});
        animLayer_->setLineWidth(1.5);
        layer()->addSublayer(animLayer_);
    }
    mode_ = mode;
}

void TrellidQuadrangleView::animateQuadrangle(const std::optional<TrellidQuadrangle>& quadrangle,
                                              const ui::Color& color, double width, double alpha, double offsetX,
                                              double offsetY, std::int64_t deviceOrientation, ui::Size sourceSize) {
    std::optional<TrellidQuadrangle> mapped = quadrangle;
    // Works on a copy, so the caller's quadrangle keeps its frame coordinates.
    if (mapped) mapped->preprocesssWithFrameSize(frame().size, sourceSize, deviceOrientation, {offsetX, offsetY});
    drawQuadrangle(mapped, color, width, alpha);
}

void TrellidQuadrangleView::drawQuadrangle(const std::optional<TrellidQuadrangle>& mapped, const ui::Color& color,
                                           double width, double alpha) {
    if (mode_ == 1 && mapped) {
        auto shape = std::make_shared<ui::ShapeLayer>();
        shape->setPath(mapped->bezierPath());
        shape->setStrokeColor(color);
        shape->setFillColor(ui::Color::clearColor());
        shape->setLineWidth(width);
        // The layer itself is invisible and shows through the fade alone, so it does not reappear
        // between the end of the fade and its removal.
        shape->setOpacity(0);
        layer()->addSublayer(shape);
        // The parent layer keeps the shape alive; the queued blocks and the completion hold it
        // weakly, so the animation does not own its own layer.
        std::weak_ptr<ui::ShapeLayer> weak = shape;
        dispatch::mainQueue()->async([weak, alpha] {
            const auto l = weak.lock();
            if (!l) return;
            auto fade = std::make_shared<ui::Animation>();
            fade->keyPath = kOpacityKey;
            fade->values = {alpha, 0.0};
            fade->duration = kFadeDuration;
            fade->completion = [weak](bool) {
                dispatch::mainQueue()->async([weak] {
                    if (const auto done = weak.lock()) done->removeFromSuperlayer();
                });
            };
            l->addAnimation(kOpacityKey, fade);
        });
        return;
    }
    // Mode 1 without a quadrangle also arrives here and returns if no persistent layer was made.
    if (!animLayer_ || animLayer_->isHidden()) return;
    // No quadrangle morphs to an empty path, which makes the outline disappear.
    animLayer_->morphPath(mapped ? mapped->bezierPath() : ui::Path{}, kMorphDuration);
    // Ten runs of 0.1 s each, so the colour flashes for longer than the path moves.
    animLayer_->flashStrokeColor(color, kMorphDuration, 10);
}

// Clears both the animations and the layer's own path, since either one could still show an
// outline. Fading layers of mode 1 are left to finish.
void TrellidQuadrangleView::hideQuad() {
    std::weak_ptr<TrellidMorphLayer> weak = animLayer_;
    dispatch::mainQueue()->async([weak] {
        if (const auto l = weak.lock()) {
            l->removeAllAnimations();
            l->setPath({});
        }
    });
}

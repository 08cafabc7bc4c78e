/*
 * Starting shows the view and adds one endless rotation to its layer under the key "spin";
 * stopping removes it by the same key. A flag makes a repeated start or stop do nothing. draw()
 * paints the same spokes each time, and the layer does the turning.
 */
#include "platform/ui/ActivityIndicatorView.h"

#include <cmath>
#include <numbers>

#include "platform/ui/Animation.h"
#include "platform/ui/GraphicsContext.h"

namespace ui {

ActivityIndicatorView::ActivityIndicatorView() : View(Rect{0, 0, 20, 20}) { setHidden(hidesWhenStopped); }

void ActivityIndicatorView::startAnimating() {
    if (animating_) return;
    animating_ = true;
    setHidden(false);
    auto spin = std::make_shared<Animation>();
    spin->keyPath = "transform.rotation.z";
    spin->values = {0.0, 2 * std::numbers::pi};
    spin->duration = 1;
    spin->repeatCount = Animation::kRepeatForever;
    layer()->addAnimation("spin", std::move(spin));
}

void ActivityIndicatorView::stopAnimating() {
    if (!animating_) return;
    animating_ = false;
    layer()->removeAnimation("spin");
    if (hidesWhenStopped) setHidden(true);
}

void ActivityIndicatorView::draw(GraphicsContext& ctx, const Rect& rect) const {
    const double r = std::min(rect.width(), rect.height()) / 2;
    for (int i = 0; i < 8; ++i) {
        const double a = i * std::numbers::pi / 4;
        const Point c{rect.midX(), rect.midY()};
        Path spoke;
        spoke.moveTo({c.x + std::cos(a) * r * 0.45, c.y + std::sin(a) * r * 0.45});
        spoke.lineTo({c.x + std::cos(a) * r * 0.9, c.y + std::sin(a) * r * 0.9});
        // Alpha climbs from 0.25 for spoke 0 to 1.0 for spoke 7, which makes the trail. The width
        // never drops below 1.5: a 20 by 20 rect gives r = 10 and 1.8.
        ctx.strokePath(spoke, color.withAlpha(0.25 + 0.75 * i / 7.0), std::max(1.5, r * 0.18));
    }
}

}  // namespace ui

/*
 * Draws points as coloured round sublayers of a view that ignores touches. Each drawing pass walks
 * the sublayers by index, reuses those that exist and appends the rest, so the sublayer list
 * itself is the pool of dots.
 */
#include "sdk/capture/selfie/QVViewLandmarks.h"

#include "platform/ui/Layer.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/theme/KYCColorConfig.h"

#include <algorithm>

std::shared_ptr<QVViewLandmarks> QVViewLandmarks::initInView(ui::View& host) {
    auto overlay = std::make_shared<QVViewLandmarks>();
    overlay->setFrame(host.bounds());
    host.addSubview(overlay);
    return overlay;
}

QVViewLandmarks::QVViewLandmarks() { setUserInteractionEnabled(false); }

void QVViewLandmarks::drawLandmarks(const std::vector<ui::Point>& points) {
    const auto colors = QVFacade::colors();
    const std::optional<ui::Color> dot = colors ? colors->videoLandmarks() : std::nullopt;
    // Covers old dots as well as new points. After 70 points, a call with 68 still visits indexes
    // 68 and 69 and clears them.
    const std::size_t n = std::max(layer()->sublayers().size(), points.size());
    const double side = sideLayer();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& dotLayer = layerByIndex(static_cast<std::int32_t>(i));
        if (i < points.size()) {
            dotLayer->setPosition({points[i].x - side, points[i].y - side});
            dotLayer->setBackgroundColor(dot);
        } else {
            dotLayer->setBackgroundColor(ui::Color::clearColor());
        }
    }
}

// A missing index appends a single layer at the end, whatever the index was, so new indexes have
// to be requested in ascending order without gaps, as the drawing loop does.
const std::shared_ptr<ui::Layer>& QVViewLandmarks::layerByIndex(std::int32_t index) {
    const auto& existing = layer()->sublayers();
    if (index >= 0 && static_cast<std::size_t>(index) < existing.size())
        return existing[static_cast<std::size_t>(index)];
    auto dotLayer = std::make_shared<ui::Layer>();
    const double side = sideLayer();
    dotLayer->setBounds({{0, 0}, {side, side}});
    dotLayer->setFrame({{0, 0}, {side, side}});
    dotLayer->setCornerRadius(side / 2);
    layer()->addSublayer(std::move(dotLayer));
    return layer()->sublayers().back();
}

#pragma once
// A transparent overlay that draws landmark points as small dots. Dot layers are made once and
// kept: fewer points only clear the colour of the surplus dots.
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <vector>

class QVViewLandmarks : public ui::View {
public:
    // A new overlay over the host's bounds as they are now, added to the host.
    static std::shared_ptr<QVViewLandmarks> initInView(ui::View& host);
    QVViewLandmarks();
    std::string className() const override { return "QVViewLandmarks"; }

    // Touches pass through.
    ui::View* hitTest(ui::Point) override { return nullptr; }

    // Each dot's centre lies 6 points left of and above its landmark.
    void drawLandmarks(const std::vector<ui::Point>& points);
    const std::shared_ptr<ui::Layer>& layerByIndex(std::int32_t index);
    static float sideLayer() { return 6; }
};

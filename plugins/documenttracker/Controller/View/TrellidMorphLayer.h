#pragma once
// The persistent outline layer of the overlay's morph mode: its path and stroke colour move to
// new targets by recorded animations ("path", "strokeColor") that the drawing reads by the clock.
#include "platform/ui/Layer.h"

#include <memory>

class TrellidMorphLayer final : public ui::ShapeLayer {
public:
    // The path shown at `now`: the "path" animation's progress between its two paths, holding the
    // target once it ended; the layer's own path without one.
    ui::Path presentationPath(double now) const;
    // The "strokeColor" animation's colour while it runs; the layer's own colour otherwise.
    std::optional<ui::Color> presentationStrokeColor(double now) const;

    // Replaces any "path" animation by one from what is shown now to `to`.
    void morphPath(ui::Path to, double duration);
    // Replaces any "strokeColor" animation by one from what is shown now to `to`.
    void flashStrokeColor(const ui::Color& to, double duration, double repeatCount);

    void drawInContext(ui::GraphicsContext& ctx) const override;

private:
    struct PathMorph {
        std::shared_ptr<ui::Animation> animation;
        ui::Path from;
        ui::Path to;
    };
    PathMorph morph_;
};

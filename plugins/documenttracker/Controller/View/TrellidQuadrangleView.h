#pragma once
// A transparent view over the camera preview that draws document outlines with shape layers.
// Mode 1: each outline is a short-lived layer that fades out in 0.7 s; mode 0: one persistent
// layer that morphs to each new outline. Main thread only.
#include "platform/ui/View.h"

#include <cstdint>
#include <memory>
#include <optional>

class TrellidMorphLayer;
class TrellidQuadrangle;

class TrellidQuadrangleView : public ui::View {
public:
    // Seconds an outline of mode 1 takes to fade out (single precision, as the platform keeps it).
    static constexpr double kFadeDuration = static_cast<double>(0.7f);
    static constexpr double kMorphDuration = 0.1;

    TrellidQuadrangleView();
    std::string className() const override { return "TrellidQuadrangleView"; }

    std::uint64_t mode() const { return mode_; }
    void configureWithMode(std::uint64_t mode);
    const std::shared_ptr<TrellidMorphLayer>& animLayer() const { return animLayer_; }

    // Maps `quadrangle` from frame pixels (the landscape `sourceSize`) into this view and draws it.
    void animateQuadrangle(const std::optional<TrellidQuadrangle>& quadrangle, const ui::Color& color, double width,
                           double alpha, double offsetX, double offsetY, std::int64_t deviceOrientation,
                           ui::Size sourceSize);
    // Draws an outline already in this view's coordinates.
    void drawQuadrangle(const std::optional<TrellidQuadrangle>& quadrangle, const ui::Color& color, double width,
                        double alpha);
    void hideQuad();

private:
    std::uint64_t mode_ = 0;
    std::shared_ptr<TrellidMorphLayer> animLayer_;
};

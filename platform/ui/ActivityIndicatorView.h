#pragma once
// A spinner: spokes drawn around the centre, turned by a repeating rotation while animating.
#include "platform/ui/View.h"

namespace ui {

class ActivityIndicatorView : public View {
public:
    ActivityIndicatorView();
    std::string className() const override { return "ActivityIndicatorView"; }

    Color color = Color::grayColor();
    bool hidesWhenStopped = true;
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }

    Size sizeThatFits(Size) const override { return {20, 20}; }
    void draw(GraphicsContext& ctx, const Rect& rect) const override;

private:
    bool animating_ = false;
};

}  // namespace ui

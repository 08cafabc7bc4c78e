#pragma once
// The full-width button at the bottom of the capture screens. Disabling lays a white veil over it
// and greys the title; the control itself stays enabled, so the veil is what takes the touches.
#include "platform/ui/Button.h"

#include <memory>
#include <optional>

class QVBottomButton : public ui::Button {
public:
    QVBottomButton();
    std::string className() const override { return "QVBottomButton"; }

    // Shadows the control's flag on purpose: only the veil and the title colour change.
    void setEnabled(bool enabled);
    const std::shared_ptr<ui::View>& coverView() const { return coverView_; }
    const std::optional<ui::Color>& titleColor() const { return titleColor_; }

    void layoutSubviews() override;
    // The icon at its inset from the left (the right end once laid out), the title centred in
    // the content inside the title insets.
    void draw(ui::GraphicsContext& ctx, const ui::Rect& rect) const override;

private:
    std::shared_ptr<ui::View> coverView_;
    std::optional<ui::Color> titleColor_;
};

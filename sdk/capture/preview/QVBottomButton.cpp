/*
 * Draws a bottom button with its icon at the right end and a disabled look that leaves the
 * control's own flag alone. The constructor and layoutSubviews set the insets and draw turns them
 * into positions, so layout must follow a change of width or icon.
 */
#include "sdk/capture/preview/QVBottomButton.h"

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Window.h"

namespace {
constexpr double kIconSlot = 35;
}

QVBottomButton::QVBottomButton() {
    double bottom = 14;
    if (const auto* window = ui::Window::keyWindow()) {
        // A bottom safe area of 34 gives 14 + 34 = 48 below the content; without a key window it
        // stays 14.
        bottom += window->safeAreaInsetsOfWindow().bottom;
    }
    setContentEdgeInsets({15, 0, bottom, 0});
}

void QVBottomButton::setEnabled(bool enabled) {
    if (!coverView_) {
        coverView_ = std::make_shared<ui::View>(ui::Rect{{0, 0}, frame().size});
        coverView_->setBackgroundColor(ui::Color::white(1, 0.5));
    }
    // Saved before the grey below is set, so a second disable in a row cannot store grey as the
    // colour to restore.
    if (!titleColor_) {
        titleColor_ = Button::titleColor(ui::StateNormal);
    }
    if (enabled) {
        coverView_->removeFromSuperview();
        setTitleColor(*titleColor_, ui::StateNormal);
    } else {
        addSubview(coverView_);
        bringSubviewToFront(coverView_.get());
        setTitleColor(ui::Color::white(2.0 / 3.0), ui::StateNormal);
    }
    setNeedsDisplay();
}

void QVBottomButton::layoutSubviews() {
    const ui::Image icon = image(ui::StateNormal);
    if (icon.isNull()) {
        return;
    }
    // draw reads only the left value: at a width of 375 the icon starts at 340.
    setImageEdgeInsets({0, bounds().size.width - kIconSlot, 0, 0});
    setTitleEdgeInsets({0, 0, 0, icon.size().width});
}

void QVBottomButton::draw(ui::GraphicsContext& ctx, const ui::Rect& rect) const {
    const unsigned current = state();
    if (const ui::Image background = backgroundImage(current); !background.isNull()) ctx.drawImage(background, rect);
    const ui::Rect content = rect.inset(contentEdgeInsets());
    if (const ui::Image icon = image(current); !icon.isNull()) {
        const ui::Size size = icon.size();
        const ui::Color tint = tintColor();
        ctx.drawImage(icon,
                      {rect.minX() + imageEdgeInsets().left, content.midY() - size.height / 2, size.width, size.height},
                      &tint);
    }
    if (const std::string text = title(current); !text.empty())
        ctx.drawText(text, content.inset(titleEdgeInsets()), titleFont(), Button::titleColor(current),
                     ui::TextAlignment::Center);
}

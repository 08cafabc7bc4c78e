/*
 * Builds and lays out a bar with a title, an optional back button and the buttons or custom views
 * of a navigation item. showItem throws away the views of the previous item, creates those of the
 * new one and asks for layout. layoutSubviews then places the items from the edges inwards and
 * gives the title what is left, centred. Item properties are read when showItem runs, so later
 * changes to an item need another call.
 */
#include "platform/ui/NavigationBar.h"

#include <algorithm>

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ViewController.h"

namespace ui {
namespace {
constexpr double kSideMargin = 8;
constexpr double kItemSpacing = 8;
}  // namespace

NavigationBar::NavigationBar() {
    title_ = std::make_shared<Label>();
    title_->setTextAlignment(TextAlignment::Center);
    addSubview(title_);
}

std::shared_ptr<Button> NavigationBar::makeButton(const BarButtonItem& item) {
    auto b = std::make_shared<Button>();
    b->setTitle(item.title);
    // Bar images take the bar's tint unless they ask to keep their own colours.
    if (!item.image.isNull())
        b->setImage(item.image.renderingMode() == RenderingMode::AlwaysOriginal
                        ? item.image
                        : item.image.withRenderingMode(RenderingMode::AlwaysTemplate));
    b->setTitleFont(Font::system(17));
    if (item.tintColor) b->setTintColor(*item.tintColor);
    b->setEnabled(item.enabled);
    b->setIdentifier(item.identifier);
    // The action and the enabled flag are copied into the handler, so the button does not depend
    // on the item living on.
    b->addAction(ControlEvent::TouchUpInside, [action = item.action, enabled = item.enabled](Control&) {
        if (enabled && action) action();
    });
    return b;
}

// The title label is the one view kept from item to item. Everything else is taken out first, so
// that calling this again, even with the same item, leaves no view behind.
void NavigationBar::showItem(const NavigationItem& item, const std::optional<std::string>& backTitle) {
    for (auto& b : left_) b->removeFromSuperview();
    for (auto& b : right_) b->removeFromSuperview();
    for (auto& v : customs_) v->removeFromSuperview();
    left_.clear();
    right_.clear();
    customs_.clear();
    if (back_) back_->removeFromSuperview();
    back_.reset();
    if (titleView_) titleView_->removeFromSuperview();
    titleView_ = item.titleView;

    // Items on the left take the place of the back button, which also needs a title from the
    // caller.
    if (backTitle && !item.hidesBackButton && item.leftBarButtonItems.empty()) {
        back_ = std::make_shared<Button>();
        back_->setIdentifier("back");
        if (backIndicatorImage.isNull()) {
            back_->setTitle("\u2039 " + *backTitle);
        } else {
            back_->setImage(backIndicatorImage.renderingMode() == RenderingMode::AlwaysOriginal
                                ? backIndicatorImage
                                : backIndicatorImage.withRenderingMode(RenderingMode::AlwaysTemplate));
            back_->setTitle(" " + *backTitle);
        }
        back_->setTitleFont(Font::system(17));
        // onBack is looked up at the tap, so it may be set or changed after the item is shown.
        back_->addAction(ControlEvent::TouchUpInside, [this](Control&) {
            if (onBack) onBack();
        });
        addSubview(back_);
    }
    for (const auto& it : item.leftBarButtonItems) {
        if (!it) continue;
        if (it->customView) {
            customs_.push_back(it->customView);
            addSubview(it->customView);
            continue;
        }
        left_.push_back(makeButton(*it));
        addSubview(left_.back());
    }
    for (const auto& it : item.rightBarButtonItems) {
        if (!it) continue;
        if (it->customView) {
            customs_.push_back(it->customView);
            addSubview(it->customView);
            continue;
        }
        right_.push_back(makeButton(*it));
        addSubview(right_.back());
    }
    title_->setText(item.title);
    // A title view stands in for the label, which keeps its text but is hidden.
    title_->setHidden(static_cast<bool>(titleView_));
    if (titleView_) addSubview(titleView_);
    setNeedsLayout();
}

void NavigationBar::layoutSubviews() {
    const Rect b = bounds();
    // Content sits in the lowest kHeight points; a bar 20 points taller leaves 20 free at the top.
    const double top = b.height() - kHeight;
    double left = kSideMargin, right = b.width() - kSideMargin;
    auto place = [&](View& v, bool fromLeft) {
        Size s = v.sizeThatFits({0, kHeight});
        // At least 30 points high for small content, but never higher than the bar's content
        // strip.
        s.height = std::min(kHeight, std::max(s.height, 30.0));
        const double x = fromLeft ? left : right - s.width;
        v.setFrame({x, top + (kHeight - s.height) / 2, s.width, s.height});
        (fromLeft ? left : right) += fromLeft ? s.width + kItemSpacing : -(s.width + kItemSpacing);
    };
    if (back_) place(*back_, true);
    for (auto& l : left_) place(*l, true);
    // Placed from the right edge inwards starting with the last, so the items read from left to
    // right in list order.
    for (auto it = right_.rbegin(); it != right_.rend(); ++it) place(**it, false);
    for (auto& v : customs_) {
        // Custom views keep their size; those of the left items come first in the item order.
        const Rect f = v->frame();
        v->setFrame({left, top + (kHeight - f.height()) / 2, f.width(), f.height()});
        left += f.width() + kItemSpacing;
    }
    // The title stays centred on the bar while it fits between the items.
    const double side = std::max(left, b.width() - right);
    if (titleView_) {
        const Rect f = titleView_->frame();
        // Shrinks to the free width, down to 0 when the items leave no room.
        const double w = std::min(f.width(), std::max(0.0, b.width() - 2 * side));
        titleView_->setFrame({(b.width() - w) / 2, top + (kHeight - f.height()) / 2, w, f.height()});
    }
    // Font and colour reach the label only here, so a change to them shows after the next layout.
    title_->setFont(titleFont);
    title_->setTextColor(titleColor.value_or(Color::blackColor()));
    title_->setFrame({side, top, std::max(0.0, b.width() - 2 * side), kHeight});
}

void NavigationBar::draw(GraphicsContext& ctx, const Rect& rect) const {
    ctx.fillRect(rect, barTintColor.value_or(Color::whiteColor()));
    // The hairline lies inside the bar's bottom edge and is drawn after the background, which
    // would otherwise cover it.
    if (showsShadow) ctx.fillRect({rect.minX(), rect.maxY() - 0.5, rect.width(), 0.5}, Color::white(0, 0.3));
}

}  // namespace ui

/*
 * Builds a dimmed screen-sized view with a box that holds two labels and one button per action.
 * The actions vector is the source: rebuildButtons() makes the buttons anew from it, and
 * viewWillLayoutSubviews() places labels and buttons from top to bottom, their sum becoming the
 * box height. A tap reaches tapAction() by index, which accepts one action in the controller's
 * lifetime.
 */
#include "platform/ui/AlertController.h"

#include <algorithm>

#include "platform/ui/Button.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Label.h"

namespace ui {
namespace {
constexpr double kMaxAlertWidth = 270;
constexpr double kButtonHeight = 44;
constexpr double kPadding = 16;
}  // namespace

AlertController::AlertController(std::string title, std::string message, AlertStyle style)
    : alertTitle_(std::move(title)), message_(std::move(message)), style_(style) {
    setModalPresentationStyle(ModalPresentationStyle::OverFullScreen);
}

void AlertController::addAction(AlertAction action) {
    actions_.push_back(std::move(action));
    // Before the view is loaded the action is only stored; loadView() ends by building buttons for
    // all stored so far.
    if (isViewLoaded()) rebuildButtons();
}

void AlertController::loadView() {
    auto root = std::make_shared<View>(DeviceProfile::current().screenBounds());
    root->setBackgroundColor(Color::white(0, 0.4));
    box_ = std::make_shared<View>();
    box_->setBackgroundColor(Color::white(0.97));
    box_->layer()->setCornerRadius(13);
    box_->setClipsToBounds(true);
    root->addSubview(box_);
    auto title = std::make_shared<Label>();
    title->setText(alertTitle_);
    title->setFont(Font::boldSystem(17));
    title->setTextAlignment(TextAlignment::Center);
    title->setNumberOfLines(0);
    auto message = std::make_shared<Label>();
    message->setText(message_);
    message->setFont(Font::system(13));
    message->setTextAlignment(TextAlignment::Center);
    message->setNumberOfLines(0);
    box_->addSubview(title);
    box_->addSubview(message);
    titleLabel_ = title;
    messageLabel_ = message;
    setView(root);
    // Has to come after setView(), because rebuildButtons() adds to box_ and asks view() for a
    // layout pass.
    rebuildButtons();
}

void AlertController::rebuildButtons() {
    for (auto& b : buttons_) b->removeFromSuperview();
    buttons_.clear();
    for (size_t i = 0; i < actions_.size(); ++i) {
        const AlertAction& a = actions_[i];
        auto b = std::make_shared<Button>();
        b->setTitle(a.title);
        b->setTitleFont(a.style == AlertActionStyle::Cancel ? Font::boldSystem(17) : Font::system(17));
        // The first match wins: the action's own colour, red for a destructive action, the
        // controller's tint, then blue. A destructive action therefore ignores tintColor.
        const Color normal = a.titleColor                               ? *a.titleColor
                             : a.style == AlertActionStyle::Destructive ? Color::fromARGB(0xffff3b30)
                             : tintColor                                ? *tintColor
                                                                        : Color::fromARGB(0xff007aff);
        b->setTitleColor(normal);
        b->setEnabled(a.enabled);
        b->setIdentifier("alert-action-" + std::to_string(i));
        // Captures the index, not the action. Actions are only ever appended, so an index keeps
        // naming the same entry after a rebuild.
        b->addAction(ControlEvent::TouchUpInside, [this, i](Control&) { tapAction(i); });
        box_->addSubview(b);
        buttons_.push_back(b);
    }
    view()->setNeedsLayout();
}

void AlertController::viewWillLayoutSubviews() {
    const Rect b = view()->bounds();
    // Leaves at least 20 points on each side: a view 300 wide gives 260, and from 310 up the width
    // stays at 270.
    const double kAlertWidth = std::min(kMaxAlertWidth, std::max(0.0, b.width() - 40));
    auto* title = static_cast<Label*>(titleLabel_.get());
    auto* message = static_cast<Label*>(messageLabel_.get());
    const double inner = kAlertWidth - 2 * kPadding;
    // An empty text isn't measured and takes no height; an empty message also drops the 4 point
    // gap under the title.
    const Size ts = title->text().empty() ? Size{} : title->sizeThatFits({inner, 0});
    const Size ms = message->text().empty() ? Size{} : message->sizeThatFits({inner, 0});
    double y = kPadding + 4;
    title->setFrame({kPadding, y, inner, ts.height});
    y += ts.height + (ms.height > 0 ? 4 : 0);
    message->setFrame({kPadding, y, inner, ms.height});
    y += ms.height + kPadding;
    // Two actions of an alert sit side by side; otherwise they stack.
    const bool sideBySide = style_ == AlertStyle::Alert && buttons_.size() == 2;
    if (sideBySide) {
        buttons_[0]->setFrame({0, y, kAlertWidth / 2, kButtonHeight});
        buttons_[1]->setFrame({kAlertWidth / 2, y, kAlertWidth / 2, kButtonHeight});
        y += kButtonHeight;
    } else {
        for (auto& btn : buttons_) {
            btn->setFrame({0, y, kAlertWidth, kButtonHeight});
            y += kButtonHeight;
        }
    }
    for (auto& btn : buttons_) {
        btn->layer()->setBorderWidth(0.5);
        btn->layer()->setBorderColor(Color::white(0, 0.15));
    }
    const double x = (b.width() - kAlertWidth) / 2;
    // y now holds the full content height. In a view 800 high with y = 200, an alert is centred at
    // 300 and a sheet starts at 592, ending 8 points above the bottom.
    const double top = style_ == AlertStyle::Alert ? (b.height() - y) / 2 : b.height() - y - 8;
    box_->setFrame({x, top, kAlertWidth, y});
}

void AlertController::tapAction(size_t index) {
    // The flag stops a second tap during the dismissal from running another handler. A disabled
    // action returns before the flag is set, so the alert stays usable.
    if (index >= actions_.size() || !actions_[index].enabled || handled_) return;
    handled_ = true;
    const AlertAction action = actions_[index];
    if (!presentingViewController()) {
        if (action.handler) action.handler(action);
        return;
    }
    // The closure's pointer keeps the controller alive until the dismissal has finished, even if
    // its presenter lets go of it first.
    auto keep = shared_from_this();
    dismissViewController(true, [keep, action] {
        if (action.handler) action.handler(action);
    });
}

}  // namespace ui

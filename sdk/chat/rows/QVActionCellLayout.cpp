/*
 * Stacks the action's buttons under the message part and extends the row to hold them. It builds
 * on the height and avatar frame left by the base calculation, which therefore runs first.
 */
#include "sdk/chat/rows/QVActionCellLayout.h"

QVActionCellLayout::QVActionCellLayout(std::shared_ptr<const QVOrphanActionEvent> action)
    : QVMessageCellLayout(action), action_(std::move(action)) {
    // The message part was calculated before `action_` was set; the buttons follow once the list
    // sets the width and calculates again.
}

std::shared_ptr<QVActionCellLayout> QVActionCellLayout::initWithAction(
    std::shared_ptr<const QVOrphanActionEvent> action) {
    return std::make_shared<QVActionCellLayout>(std::move(action));
}

void QVActionCellLayout::calculateLayout() {
    QVMessageCellLayout::calculateLayout();
    buttonsLayouts.clear();
    if (!action_ || !action_->displaysButtons() || !(width() > 0)) return;
    // With the avatar at x 20 and a width of 375, x is 13 and the button width 349, leaving 13
    // points on either side.
    const double x = avatarImageViewFrame.origin.x - 7;
    const double bw = width() - x + 7 - kBubbleMargin.right;
    double y = height() + kButtonsTop;
    std::vector<QVScenarioButtonLayout> layouts;
    layouts.reserve(action_->buttons.size());
    for (const auto& button : action_->buttons) {
        layouts.emplace_back(button, ui::Rect{x, y, bw, kButtonHeight});
        y += kButtonStep;
    }
    // `y` is one step past the last top. For a message part 100 high and two buttons, the tops are
    // 116 and 176, the last button ends at 240 and the row at 241.
    setHeight(y + kBubbleMargin.bottom);
    buttonsLayouts = std::move(layouts);
    buttonHeight = kButtonHeight;
    buttonWidth = bw;
}

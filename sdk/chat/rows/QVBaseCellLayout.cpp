/*
 * Decides whether the row shows an avatar and sets the frame and margins that derived layouts
 * start from; the event must not be null.
 */
#include "sdk/chat/rows/QVBaseCellLayout.h"

#include "sdk/core/session/QVSessionValues.h"

QVBaseCellLayout::QVBaseCellLayout(std::shared_ptr<const QVOrphanEvent> event) : event_(std::move(event)) {
    const bool avatar = displayAvatar();
    avatarSize = avatar ? kAvatarSize : 0;
    if (avatar) avatarImage = QVSessionValues::imageNamed("serverAvatar");
}

bool QVBaseCellLayout::displayAvatar() const { return !isOutgoing() && event_->displayAvatarIfAvailable(); }

void QVBaseCellLayout::calculateLayout() {
    // Depends on direction alone: an incoming row without an avatar image keeps the same frame.
    avatarImageViewFrame = isOutgoing() ? ui::Rect{} : ui::Rect{20, 5, kAvatarSize, kAvatarSize};
    bubbleViewMargin = kBubbleMargin;
}

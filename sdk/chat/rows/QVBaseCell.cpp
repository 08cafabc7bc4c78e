/*
 * Creates the row's common views once, then copies frames, images and text from each layout into
 * them. `layoutSubviews` compares the cell's width with the one last applied and, on a difference,
 * goes back through `setLayout`.
 */
#include "sdk/chat/rows/QVBaseCell.h"

#include "sdk/chat/rows/QVBaseCellLayout.h"

QVBaseCell::QVBaseCell()
    : bubbleView(std::make_shared<ui::View>()),
      avatarImageView(std::make_shared<ui::ImageView>()),
      timeLabel(std::make_shared<ui::TextLabel>()),
      deliveryStatusView(std::make_shared<QVDeliveryStatusView>()) {
    setClipsToBounds(true);
    contentView().addSubview(avatarImageView);
    contentView().addSubview(bubbleView);
    bubbleView->addSubview(timeLabel);
    bubbleView->addSubview(deliveryStatusView);
}

void QVBaseCell::setLayout(const std::shared_ptr<qv::CellLayout>& layout) {
    qv::Cell::setLayout(layout);
    auto* l = dynamic_cast<QVBaseCellLayout*>(layout.get());
    if (!l) return;
    renderedAtLayoutWidth = l->width();
    bubbleView->setFrame(l->bubbleViewFrame);
    avatarImageView->setFrame(l->avatarImageViewFrame);
    avatarImageView->setImage(l->avatarImage);
    timeLabel->setFrame(l->timeLabelFrame);
    timeLabel->setTextLayout(l->timeLayout);
    deliveryStatusView->setFrame(l->deliveryStatusViewFrame);
    deliveryStatusView->setDeliveryStatus(l->deliveryStatus());
}

void QVBaseCell::layoutSubviews() {
    qv::Cell::layoutSubviews();
    const auto& l = layout();
    const double w = bounds().width();
    if (!l || renderedAtLayoutWidth == w) return;
    // The layout may already have the new width without having been applied at it; then it is
    // applied without another calculation.
    if (l->width() != w) {
        l->setWidth(w);
        l->calculateLayout();
        ++recalculationCount;
    }
    // This call is virtual, so subclasses place their own views again too. It also records the new
    // width, which ends the work for the next pass.
    setLayout(l);
}

/*
 * Draws the delivery mark with a single image view whose picture follows the status. Colours are
 * read on each call, so a new colour config shows at the next `setDeliveryStatus`.
 */
#include "sdk/chat/rows/QVDeliveryStatusView.h"

#include "sdk/core/datamodel/QVEnumerations.h"
#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"

QVDeliveryStatusView::QVDeliveryStatusView() : clockView_(std::make_shared<ui::ImageView>()) {
    clockView_->setImage(QVSessionValues::imageNamed("messageSending"));
    addSubview(clockView_);
    setClipsToBounds(true);
}

// Fixed place and size, whatever the bounds of this view.
void QVDeliveryStatusView::layoutSubviews() { clockView_->setFrame({0, 2, 15, 12}); }

void QVDeliveryStatusView::setDeliveryStatus(int status) {
    // Stored for every status, including those that leave the picture alone.
    deliveryStatus_ = status;
    auto colors = QVSessionValues::colors();
    if (status == QVDeliveryStatusRead)
        clockView_->setImage(QVImageWorker::image(QVSessionValues::imageNamed("messageRead"),
                                                  colors ? colors->outgoingMessageStatusRead() : std::nullopt));
    else if (status == QVDeliveryStatusSending)
        clockView_->setImage(QVImageWorker::image(QVSessionValues::imageNamed("messageSending"),
                                                  colors ? colors->outgoingMessageStatusSending() : std::nullopt));
}

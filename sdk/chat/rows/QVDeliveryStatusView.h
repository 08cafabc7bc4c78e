#pragma once
// The small mark of an outgoing row: a clock while sending, ticks once read.
#include <memory>

#include "platform/ui/ImageView.h"

class QVDeliveryStatusView : public ui::View {
public:
    QVDeliveryStatusView();
    std::string className() const override { return "QVDeliveryStatusView"; }
    void layoutSubviews() override;

    int deliveryStatus() const { return deliveryStatus_; }
    // 8 (read) and 1 (sending) pick their tinted image; other values leave the image as it is.
    void setDeliveryStatus(int status);
    const std::shared_ptr<ui::ImageView>& clockView() const { return clockView_; }

private:
    std::shared_ptr<ui::ImageView> clockView_;
    int deliveryStatus_ = 0;
};

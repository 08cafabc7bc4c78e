#pragma once
// The base of the chat row cells: bubble, avatar, time and delivery mark. A cell builds its
// subviews once and only applies finished layouts; it re-lays the row out when its width changes.
#include <memory>

#include "platform/ui/ImageView.h"
#include "platform/ui/text/TextLabel.h"
#include "sdk/chat/list/Cell.h"
#include "sdk/chat/rows/QVDeliveryStatusView.h"

class QVBaseCell : public qv::Cell {
public:
    QVBaseCell();
    std::string className() const override { return "QVBaseCell"; }
    void layoutSubviews() override;
    void setLayout(const std::shared_ptr<qv::CellLayout>& layout) override;

    std::shared_ptr<ui::View> bubbleView;
    std::shared_ptr<ui::ImageView> avatarImageView;
    std::shared_ptr<ui::TextLabel> timeLabel;
    std::shared_ptr<QVDeliveryStatusView> deliveryStatusView;
    double renderedAtLayoutWidth = 0;
    // How often layoutSubviews calculated the layout again (a width change does it once).
    int recalculationCount = 0;
};

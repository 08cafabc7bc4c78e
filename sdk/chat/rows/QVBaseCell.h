#pragma once
// The base of the chat row cells: bubble, avatar, time and delivery mark. A cell builds its
// subviews once and only applies finished layouts; it re-lays the row out when its width changes.
#include <memory>
#include <vector>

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

protected:
    // Appends views made by `make` until there are `count`, or removes views from the end (and
    // from the screen) until there are.
    template <class V, class Make>
    static void setViewCount(std::vector<std::shared_ptr<V>>& views, size_t count, Make make) {
        while (views.size() < count) views.push_back(make());
        while (views.size() > count) {
            views.back()->removeFromSuperview();
            views.pop_back();
        }
    }
};

#pragma once
// The base of every chat row layout: the avatar and the margins around the bubble. A layout is a
// plain value computed off the main thread and read by the cell that draws it; it is used on one
// thread at a time.
#include <memory>
#include <string>

#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/text/AttributedString.h"
#include "platform/ui/text/TextLayout.h"
#include "sdk/chat/list/CellLayout.h"
#include "sdk/core/models/QVOrphanEvent.h"

class QVBaseCellLayout : public qv::CellLayout {
public:
    static constexpr double kAvatarSize = 35;
    // Room around the bubble in the row.
    static constexpr ui::EdgeInsets kBubbleMargin{5, 63, 5, 20};

    explicit QVBaseCellLayout(std::shared_ptr<const QVOrphanEvent> event);

    std::string reuseCellIdentifier() const override { return {}; }
    void calculateLayout() override;
    double height() const override { return height_; }
    void setHeight(double height) override { height_ = height; }
    double width() const override { return width_; }
    void setWidth(double width) override { width_ = width; }
    std::string description() const override { return "QVBaseCellLayout"; }

    const std::shared_ptr<const QVOrphanEvent>& event() const { return event_; }
    // Outgoing rows never show the avatar; incoming ones when the view-model allows it.
    bool displayAvatar() const;
    bool isOutgoing() const { return event_->isOutgoing; }
    bool isTypingStub() const { return event_->isTypingStub(); }
    int deliveryStatus() const { return event_->deliveryStatus(); }

    ui::Rect bubbleViewFrame;
    ui::Rect avatarImageViewFrame;
    ui::Rect timeLabelFrame;           // inside the bubble
    ui::Rect deliveryStatusViewFrame;  // inside the bubble
    ui::EdgeInsets bubbleViewMargin;
    ui::Image avatarImage;
    ui::AttributedString attributedTime;
    std::shared_ptr<const ui::TextLayout> timeLayout;  // attributedTime laid out once, for the label
    double avatarSize = 0;

private:
    std::shared_ptr<const QVOrphanEvent> event_;
    double height_ = 0;
    double width_ = 0;
};

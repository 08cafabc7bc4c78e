#pragma once
// An image row: the message bubble followed by the event's media items, 10 points apart, each
// touching the right margin.
#include <memory>
#include <vector>

#include "sdk/chat/rows/QVImageLayout.h"
#include "sdk/chat/rows/QVMessageCellLayout.h"
#include "sdk/core/models/QVOrphanImageEvent.h"

class QVImageCellLayout : public QVMessageCellLayout {
public:
    static constexpr double kItemGap = 10;

    explicit QVImageCellLayout(std::shared_ptr<const QVOrphanImageEvent> imageEvent);
    static std::shared_ptr<QVImageCellLayout> initWithImage(std::shared_ptr<const QVOrphanImageEvent> imageEvent);

    std::string reuseCellIdentifier() const override { return "QVImageCell"; }
    void calculateLayout() override;
    std::string description() const override { return "QVImageCellLayout"; }

    // Landscape items take 0.7 of the width, others 0.7 x 0.75, at the image's aspect ratio; an
    // image without a size (no preview) is sized as a square.
    ui::Size getSizeForImage(const ui::Image& image) const;

    const std::shared_ptr<const QVOrphanImageEvent>& imageEvent() const { return imageEvent_; }
    std::vector<std::shared_ptr<QVImageLayout>> imageLayouts;

private:
    std::shared_ptr<const QVOrphanImageEvent> imageEvent_;
};

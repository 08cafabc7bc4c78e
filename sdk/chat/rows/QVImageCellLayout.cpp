/*
 * Sizes each media item from its preview and stacks the items below the message part. A
 * calculation replaces the whole list with new `QVImageLayout` objects, and each of those with
 * media requests its full image on creation.
 */
#include "sdk/chat/rows/QVImageCellLayout.h"

#include <cmath>

QVImageCellLayout::QVImageCellLayout(std::shared_ptr<const QVOrphanImageEvent> imageEvent)
    : QVMessageCellLayout(imageEvent), imageEvent_(std::move(imageEvent)) {
    // Runs once `imageEvent_` is set, so the items are included; the width still decides their
    // size.
    calculateLayout();
}

std::shared_ptr<QVImageCellLayout> QVImageCellLayout::initWithImage(
    std::shared_ptr<const QVOrphanImageEvent> imageEvent) {
    return std::make_shared<QVImageCellLayout>(std::move(imageEvent));
}

ui::Size QVImageCellLayout::getSizeForImage(const ui::Image& image) const {
    constexpr float kWidthShare = 0.7f;
    const ui::Size size = image.isNull() ? ui::Size{} : image.size();
    // No preview or a zero side leaves the ratio undefined: such an item is square.
    const bool measurable = size.width > 0 && size.height > 0 && std::isfinite(size.width / size.height);
    const double ratio = measurable ? size.width / size.height : 1;
    // At width 375 a 400 x 200 image becomes about 262.5 x 131.25, and a 200 x 400 one about 196.9
    // x 393.75. A ratio of exactly 1 takes the narrower share.
    const double w = width() * static_cast<double>(kWidthShare) * (ratio > 1 ? 1 : 0.75);
    return {w, w / ratio};
}

void QVImageCellLayout::calculateLayout() {
    QVMessageCellLayout::calculateLayout();
    if (!imageEvent_) return;
    // Cancels the gap added before the first item. With a message part 50 high and items 100 and
    // 80 high, the tops are 50 and 160 and the row ends at 245.
    double y = height() - kItemGap;
    std::vector<std::shared_ptr<QVImageLayout>> layouts;
    layouts.reserve(imageEvent_->images.size());
    for (const auto& item : imageEvent_->images) {
        const ui::Size size = getSizeForImage(item ? item->preview : ui::Image{});
        y += kItemGap;
        layouts.push_back(std::make_shared<QVImageLayout>(
            item, ui::Rect{width() - kBubbleMargin.right - size.width, y, size.width, size.height}));
        y += size.height;
    }
    imageLayouts = std::move(layouts);
    setHeight(y + kBubbleMargin.bottom);
}

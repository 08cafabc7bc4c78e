#pragma once
// An image row: the message bubble and one image view per media item, each with a play button
// and a time pill (time and delivery mark) in its lower right corner.
#include <vector>

#include "sdk/chat/rows/QVMessageCell.h"

class QVImageCell : public QVMessageCell {
public:
    std::string className() const override { return "QVImageCell"; }
    void setLayout(const std::shared_ptr<qv::CellLayout>& layout) override;

    void setImagesCount(size_t count);
    std::shared_ptr<ui::ImageView> createImageView();

    std::vector<std::shared_ptr<ui::ImageView>> imageViews;
};

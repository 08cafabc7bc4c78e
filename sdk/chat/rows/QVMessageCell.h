#pragma once
// A text message row: bubble image, text, declined title and mark, typing indicator. Link taps
// open the web page titled with the link's text.
#include "sdk/chat/rows/QVBaseCell.h"

class QVMessageCell : public QVBaseCell {
public:
    QVMessageCell();
    std::string className() const override { return "QVMessageCell"; }
    void setLayout(const std::shared_ptr<qv::CellLayout>& layout) override;
    // Empty labels grow from their final place during the animated change.
    void prepareForAnimatedLayoutChange(const std::shared_ptr<qv::CellLayout>& newLayout) override;

    // What a tap on the text does: a link opens the web page; other text does nothing.
    void openLink(ui::TextRange range, const std::string& url) const;

    std::shared_ptr<ui::ImageView> bubbleImageView;
    std::shared_ptr<ui::TextLabel> textLabel;
    std::shared_ptr<ui::TextLabel> titleLabel;
    std::shared_ptr<ui::ImageView> messageIcon;
    std::shared_ptr<ui::ImageView> typingImageView;
};

/*
 * Puts a computed message layout on screen: the constructor stacks five views in the bubble, and
 * setLayout copies frames, images and laid-out text into them without measuring anything itself. A
 * link tap travels from the text label to openLink, which checks it against the text now shown and
 * passes address and title to QVRowActions.
 */
#include "sdk/chat/rows/QVMessageCell.h"

#include "sdk/chat/rows/QVMessageCellLayout.h"
#include "sdk/chat/rows/QVRowActions.h"

QVMessageCell::QVMessageCell()
    : bubbleImageView(std::make_shared<ui::ImageView>()),
      textLabel(std::make_shared<ui::TextLabel>()),
      titleLabel(std::make_shared<ui::TextLabel>()),
      messageIcon(std::make_shared<ui::ImageView>()),
      typingImageView(std::make_shared<ui::ImageView>()) {
    // Index 0 puts the image behind whatever the bubble already holds; the views added after it
    // draw on top.
    bubbleView->insertSubview(bubbleImageView, 0);
    bubbleView->addSubview(typingImageView);
    bubbleView->addSubview(textLabel);
    bubbleView->addSubview(titleLabel);
    bubbleView->addSubview(messageIcon);
    // A plain this avoids an ownership cycle, since the cell owns the label and the label owns
    // this callback.
    textLabel->onLinkTap = [this](ui::TextRange range, const std::string& url) { openLink(range, url); };
}

void QVMessageCell::openLink(ui::TextRange range, const std::string& url) const {
    const auto& layout = textLabel->textLayout();
    // The range comes from the tap, so it is checked against the current text before attributes
    // are looked up at its start.
    if (!layout || range.location >= layout->text().length()) return;
    const auto& text = layout->text();
    const auto link = text.attributesAt(range.location).link;
    if (!link || *link != url) return;
    // The title is the whole run of text that carries this link.
    for (const auto& [r, address] : text.links())
        if (address == url && r.contains(range.location)) {
            QVRowActions::openWebView(url, text.text().substr(r.location, r.length));
            return;
        }
}

void QVMessageCell::setLayout(const std::shared_ptr<qv::CellLayout>& layout) {
    QVBaseCell::setLayout(layout);
    auto* l = dynamic_cast<QVMessageCellLayout*>(layout.get());
    // A layout of another class has been handled by the base already; the views here then keep
    // what they show.
    if (!l) return;
    l->applyTypingTo(*typingImageView);
    messageIcon->setFrame(l->iconFrame);
    messageIcon->setImage(QVMessageCellLayout::declinedIcon());
    bubbleImageView->setFrame(l->bubbleImageViewFrame);
    bubbleImageView->setImage(l->bubbleImage);
    textLabel->setFrame(l->textLabelFrame);
    textLabel->setTextLayout(l->textLayout);
    titleLabel->setFrame(l->titleLabelFrame);
    titleLabel->setTextLayout(l->titleLayout);
}

void QVMessageCell::prepareForAnimatedLayoutChange(const std::shared_ptr<qv::CellLayout>& newLayout) {
    auto* l = dynamic_cast<QVMessageCellLayout*>(newLayout.get());
    if (!l) return;
    // Only an empty label is moved. One that already shows text keeps its frame, so it changes
    // from where it stands.
    if (titleLabel->frame().size.isEmpty()) titleLabel->setFrame({l->titleLabelFrame.origin, {}});
    if (textLabel->frame().size.isEmpty()) textLabel->setFrame({l->textLabelFrame.origin, {}});
}

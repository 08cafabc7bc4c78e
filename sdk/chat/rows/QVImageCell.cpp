/*
 * Keeps one image view per media item and binds each to its `QVImageLayout`, then fills in the
 * time pill. The item layout sets the frame first, because the pill is placed from the view's
 * bounds. Both sides rely on the subview order made in `createImageView`: play button first, pill
 * second.
 */
#include "sdk/chat/rows/QVImageCell.h"

#include "platform/ui/Label.h"
#include "sdk/chat/rows/QVImageCellLayout.h"
#include "sdk/core/session/QVSessionValues.h"

namespace {

// The pill: 20 high, 4 above the item's bottom and 6 from its right edge; the time 8 from its
// left, then 4 points, the mark (15 wide) and 7 points.
void layoutPill(ui::View& item, ui::View& pill, ui::Label& label, ui::View& mark) {
    const ui::Size text = label.sizeThatFits({});
    // For a time 30 wide the pill is 64 wide; in an item of 200 x 150 it sits at x 130, y 126, and
    // the mark spans 42 to 57 inside it.
    const double w = 8 + text.width + 4 + 15 + 7;
    pill.setFrame({item.bounds().width() - 6 - w, item.bounds().height() - 4 - 20, w, 20});
    label.setFrame({8, 4, text.width, 12});
    mark.setFrame({8 + text.width + 4, 2, 15, 12});
}

}  // namespace

void QVImageCell::setLayout(const std::shared_ptr<qv::CellLayout>& layout) {
    QVMessageCell::setLayout(layout);
    auto* l = dynamic_cast<QVImageCellLayout*>(layout.get());
    if (!l) return;
    setImagesCount(l->imageLayouts.size());
    for (size_t i = 0; i < imageViews.size(); ++i) {
        auto& view = *imageViews[i];
        // The reuse signal ends this binding, so images meant for the old row stop reaching the
        // view.
        l->imageLayouts[i]->setLayoutTo(view, reuseSignal());
        if (view.subviews().size() < 2) continue;
        auto& pill = *view.subviews()[1];
        ui::Label* label = nullptr;
        QVDeliveryStatusView* mark = nullptr;
        for (const auto& sub : pill.subviews()) {
            if (auto* m = dynamic_cast<QVDeliveryStatusView*>(sub.get()))
                mark = m;
            else if (auto* t = dynamic_cast<ui::Label*>(sub.get()))
                label = t;
        }
        if (mark) mark->setDeliveryStatus(l->deliveryStatus());
        if (label) {
            label->setText(l->attributedTime.text());
            // An empty time has no character to read attributes from, so the label keeps its font.
            const auto a = l->attributedTime.empty() ? ui::TextAttributes{} : l->attributedTime.attributesAt(0);
            if (a.font) label->setFont(*a.font);
            // Replaces the bubble's time colour, as the pill is dark.
            label->setTextColor(ui::Color::whiteColor());
        }
        // Must follow the text and font, since the pill's width is measured from the label.
        if (label && mark) layoutPill(view, pill, *label, *mark);
    }
}

void QVImageCell::setImagesCount(size_t count) {
    setViewCount(imageViews, count, [this] { return createImageView(); });
}

std::shared_ptr<ui::ImageView> QVImageCell::createImageView() {
    auto view = std::make_shared<ui::ImageView>();
    view->setUserInteractionEnabled(true);
    view->setContentMode(ui::ContentMode::ScaleAspectFill);
    view->setClipsToBounds(true);
    auto play = std::make_shared<ui::ImageView>(QVSessionValues::imageNamed("playButton"));
    // The tap recognizer is attached to the play button, so touches are enabled on it and on its
    // parent.
    play->setUserInteractionEnabled(true);
    view->addSubview(play);
    auto pill = std::make_shared<ui::View>();
    pill->setBackgroundColor(ui::Color::blackColor().withAlpha(0.4));
    // Half the pill's height of 20, which makes the ends round.
    pill->layer()->setCornerRadius(10);
    pill->setClipsToBounds(true);
    pill->addSubview(std::make_shared<ui::Label>());
    pill->addSubview(std::make_shared<QVDeliveryStatusView>());
    view->addSubview(pill);
    contentView().addSubview(view);
    return view;
}

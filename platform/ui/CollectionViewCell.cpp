/*
 * Builds a cell around one content view, resets it between uses and copies layout attributes onto
 * it.
 */
#include "platform/ui/CollectionViewCell.h"

namespace ui {

CollectionViewCell::CollectionViewCell() : contentView_(std::make_shared<View>()) {
    contentView_->setAutoresizingMask(FlexibleSize);
    addSubview(contentView_);
}

void CollectionViewCell::prepareForReuse() {
    ++reuseCount_;
    selected_ = false;
    // The list is moved out before it runs, so an observer that calls whenReused() registers for
    // the following reuse instead of growing the vector being walked.
    auto observers = std::move(reuseObservers_);
    reuseObservers_.clear();
    for (auto& fn : observers)
        if (fn) fn();
    reuseSubject_.sendNext(rx::Unit{});
}

void CollectionViewCell::applyLayoutAttributes(const LayoutAttributes& a) {
    setBounds({bounds().origin, a.frame.size});
    // A frame at (10, 20) sized 100 x 44 gives the centre (60, 42).
    setCenter({a.frame.midX(), a.frame.midY()});
    setTransform(a.transform);
    setAlpha(a.alpha);
    setHidden(a.hidden);
}

void CollectionViewCell::layoutSubviews() {
    // The content view keeps its own transform (an inverted list flips it back).
    contentView_->setBounds({contentView_->bounds().origin, bounds().size});
    contentView_->setCenter({bounds().midX(), bounds().midY()});
}

}  // namespace ui

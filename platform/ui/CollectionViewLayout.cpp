/*
 * Stacks rows in one pass and answers geometry queries from the stored result. Invalidating only
 * marks the layout stale and asks the view for a layout pass; the rows stay as they were until
 * prepareLayout() rebuilds them. That call also records the bounds size against which later bounds
 * changes are compared.
 */
#include "platform/ui/CollectionViewLayout.h"

#include <algorithm>

#include "platform/ui/CollectionView.h"

namespace ui {

std::optional<LayoutAttributes> CollectionViewLayout::initialLayoutAttributesForAppearingItem(size_t item) const {
    auto a = layoutAttributesForItem(item);
    if (a) a->alpha = 0;
    return a;
}

void CollectionViewLayout::invalidateLayout() {
    valid_ = false;
    if (collectionView_) collectionView_->setNeedsLayout();
}

void ListLayout::prepareLayout() {
    attributes_.clear();
    CollectionView* cv = collectionView();
    preparedSize_ = cv ? cv->bounds().size : Size{};
    const double width = std::max(0.0, preparedSize_.width - inset.left - inset.right);
    const size_t n = cv ? cv->numberOfItems() : 0;
    double y = inset.top;
    for (size_t i = 0; i < n; ++i) {
        const double h = heightForItem ? std::max(0.0, heightForItem(i, width)) : 44;
        LayoutAttributes a;
        a.item = i;
        a.frame = {inset.left, y, width, h};
        attributes_.push_back(a);
        // Spacing goes between rows, not after the last: with a top inset of 10, two rows of 44
        // and spacing 8, rows start at 10 and 62 and y ends at 106.
        y += h + (i + 1 < n ? spacing : 0);
    }
    contentSize_ = {preparedSize_.width, y + inset.bottom};
}

std::vector<LayoutAttributes> ListLayout::layoutAttributesForElementsInRect(const Rect& rect) const {
    std::vector<LayoutAttributes> out;
    for (const auto& a : attributes_)
        if (a.frame.intersects(rect)) out.push_back(a);
    return out;
}

std::optional<LayoutAttributes> ListLayout::layoutAttributesForItem(size_t item) const {
    if (item >= attributes_.size()) return std::nullopt;
    return attributes_[item];
}

}  // namespace ui

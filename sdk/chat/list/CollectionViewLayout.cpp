/*
 * Stacks the rows of the layout source in a single column and animates rows that come and go in
 * batch updates. Preparing measures the rows for the view's width, then stores their frames and
 * two heights: the height they really take up and the content height, which may be larger to hold
 * spare space at the end. The bottom space mode decides whether that spare space survives the next
 * preparation and whether it can be grown for a typing stub. Queries between preparations answer
 * from the stored frames.
 */
#include "sdk/chat/list/CollectionViewLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/ui/CollectionView.h"
#include "sdk/core/extensions/QVLog.h"

namespace qv {
namespace {
// An absent list, as outside a batch update, contains nothing.
bool contains(const std::optional<std::vector<size_t>>& list, size_t item) {
    return list && std::find(list->begin(), list->end(), item) != list->end();
}
}  // namespace

CollectionViewLayout::CollectionViewLayout(bool inverted) : inverted_(inverted) {}

void CollectionViewLayout::prepareLayout() {
    layoutAttributes_.clear();
    ui::CollectionView* view = collectionView();
    // Remembered so that shouldInvalidateLayoutForBoundsChange can tell a resize from a scroll.
    preparedAtBoundsSize_ = view ? view->bounds().size : ui::Size{};
    const double width = preparedAtBoundsSize_.width;
    static const std::vector<std::shared_ptr<CellLayout>> kNone;
    const auto source = source_.lock();
    // Both branches are references, so the rows are not copied; the locked source above keeps them
    // alive while they are measured. A source that is gone counts as an empty list.
    const auto& rows = source ? source->cellLayouts() : kNone;

    double stacked = 0;
    layoutAttributes_ = layoutAttributesForLayouts(rows, width, std::numeric_limits<double>::max(), &stacked);
    preparedContentHeight_ = stacked;

    const long mode = bottomSpaceMode();
    // In modes 1 and 2 the content never shrinks here: rows taking 500 after a content height of
    // 560 leave it at 560, with 60 spare. In other modes it follows the rows down to 500.
    const double height = (mode == 1 || mode == 2) ? std::max(stacked, contentSize_.height) : stacked;
    QVLogUI("layout prepare: content size %fx%f", contentSize_.width, contentSize_.height);
    contentSize_ = {width, height};
    QVLogUI("layout prepared: content size %fx%f", contentSize_.width, contentSize_.height);
}

// With a top inset of 10, rows of 40 and 60 start at 10 and 50, and the height reported is 110
// plus the bottom inset. An empty list still reports both insets.
std::vector<ui::LayoutAttributes> CollectionViewLayout::layoutAttributesForLayouts(
    const std::vector<std::shared_ptr<CellLayout>>& layouts, double containerWidth, double maxHeight,
    double* contentHeight) {
    std::vector<ui::LayoutAttributes> out;
    out.reserve(layouts.size());
    double y = inset_.top;
    for (size_t i = 0; i < layouts.size(); ++i) {
        CellLayout& row = *layouts[i];
        // The flag is only ever raised here, and once it is up the check is skipped for the
        // remaining rows.
        if (!hasAnyAction_ && kinds_.isActionRow && kinds_.isActionRow(row)) hasAnyAction_ = true;
        // A row that already has this width keeps its computed geometry, which spares measuring
        // the whole list on each preparation. A row whose content changed at the same width must
        // therefore have been recalculated beforehand.
        if (std::fabs(row.width() - containerWidth) > kEpsilon) {
            row.setWidth(containerWidth);
            row.calculateLayout();
        }
        ui::LayoutAttributes a;
        a.item = i;
        a.frame = {0, y, row.width(), row.height()};
        out.push_back(a);
        y += row.height();
    }
    y += inset_.bottom;
    if (contentHeight) *contentHeight = std::min(y, maxHeight);
    return out;
}

// Grows the content height, without moving any row, so that the given stub or the message it
// stands for will fit below the last row. Returns true only if the height changed.
bool CollectionViewLayout::makeEnoughSpaceForLayout(const std::shared_ptr<CellLayout>& layout) {
    if (bottomSpaceMode() != 2) return false;
    const std::shared_ptr<CellLayout> predicted = layout ? layout->predictedLayout() : nullptr;
    const bool predictedAction =
        predicted && kinds_.isExactlyActionLayout && kinds_.isExactlyActionLayout(*predicted) && hasAnyAction_;
    if (!predictedAction) {
        // No spare space exists, and none is created for an ordinary row; only a predicted action
        // row, in a list that has had actions, gets past this check without any.
        if (contentSize_.height == preparedContentHeight_) return false;
        if (preparedContentHeight_ > contentSize_.height) {
            contentSize_.height = preparedContentHeight_;
            return true;
        }
        // Space is left over from earlier: is it enough?
    }
    double needed = 0;
    if (predicted) {
        const double width = preparedAtBoundsSize_.width;
        // The predicted layout may never have been shown, so it is measured for the current width
        // before its height is used.
        if (std::fabs(predicted->width() - width) > kEpsilon) {
            predicted->setWidth(width);
            predicted->calculateLayout();
        }
        needed = predicted->height();
    } else {
        needed = kinds_.typingStubHeight ? kinds_.typingStubHeight() : 0;
    }
    // With content of 560 over rows of 500 the spare space is 60. A need of 50 changes nothing,
    // while a need of 80 adds 20 and makes the content 580, exactly the rows plus the need.
    const double spare = contentSize_.height - preparedContentHeight_;
    if (spare >= needed) return false;
    contentSize_.height += needed - spare;
    return true;
}

std::vector<ui::LayoutAttributes> CollectionViewLayout::layoutAttributesForElementsInRect(const ui::Rect& rect) const {
    std::vector<ui::LayoutAttributes> out;
    for (const auto& a : layoutAttributes_)
        if (a.frame.intersects(rect)) out.push_back(a);
    return out;
}

std::optional<ui::LayoutAttributes> CollectionViewLayout::layoutAttributesForItem(size_t item) const {
    if (item < layoutAttributes_.size()) return layoutAttributes_[item];
    return std::nullopt;
}

// Only the size counts: scrolling moves the origin of the bounds, and preparing all rows again at
// each step would be wasted work.
bool CollectionViewLayout::shouldInvalidateLayoutForBoundsChange(const ui::Rect& newBounds) const {
    return newBounds.size.width != preparedAtBoundsSize_.width || newBounds.size.height != preparedAtBoundsSize_.height;
}

// Deletions are recorded by their index before the update and insertions by their index after it,
// matching the index that each of the two animation queries below looks up. Starting from new
// lists drops whatever an earlier update recorded.
void CollectionViewLayout::prepareForCollectionViewUpdates(const std::vector<ui::CollectionUpdateItem>& items) {
    insertIndexPaths_.emplace();
    deleteIndexPaths_.emplace();
    for (const auto& u : items) {
        if (u.action == ui::CollectionUpdateItem::Action::Delete && u.indexBefore)
            deleteIndexPaths_->push_back(*u.indexBefore);
        if (u.action == ui::CollectionUpdateItem::Action::Insert && u.indexAfter)
            insertIndexPaths_->push_back(*u.indexAfter);
    }
}

void CollectionViewLayout::finalizeCollectionViewUpdates() {
    insertIndexPaths_.reset();
    deleteIndexPaths_.reset();
}

// Rows that are merely moved or reloaded around an insertion start from their plain attributes;
// only those recorded as inserted get a special start.
std::optional<ui::LayoutAttributes> CollectionViewLayout::initialLayoutAttributesForAppearingItem(size_t item) const {
    std::optional<ui::LayoutAttributes> a = layoutAttributesForItem(item);
    if (!contains(insertIndexPaths_, item)) return a;
    if (!a) return a;
    if (bottomSpaceMode() == 0) a->frame.origin.y = contentSize_.height;  // slides in from the end
    a->alpha = 0;
    a->zIndex = 1;
    // Smaller positions are lower on screen in a flipped list, so the row rises into place from
    // below: a row 40 high starts 45 further down.
    if (inverted_) a->frame.origin.y -= std::floor(1.125 * a->frame.height());
    return a;
}

// Only rows recorded as deleted from an inverted list get a fade; the rest are given no attributes
// of their own.
std::optional<ui::LayoutAttributes> CollectionViewLayout::finalLayoutAttributesForDisappearingItem(size_t item) const {
    if (!inverted_ || !contains(deleteIndexPaths_, item)) return std::nullopt;
    ui::LayoutAttributes a;
    a.item = item;
    a.alpha = 0;
    return a;
}

}  // namespace qv

/*
 * Shows cells for the rows whose layout attributes meet the visible bounds, pools the others by
 * reuse id and animates batches of row changes. A layout pass runs prepareIfNeeded(), which brings
 * count and layout up to date, then placeCells(), which matches visible_ to the attributes.
 * Batches gather changes in pending_, replay them on plain indexes, move shown cells to their new
 * rows, then place and animate. The data source has to hold the new rows when the outermost batch
 * closes, because its count is compared with the replay.
 */
#include "platform/ui/CollectionView.h"

#include <algorithm>
#include <set>

#include "platform/ui/Animation.h"
#include "platform/ui/UiLog.h"

namespace ui {
namespace {
// The cell already has its end position and alpha; the animations only supply the way there, so
// nothing needs setting when they finish. A value that doesn't change gets no animation.
void animateFromTo(CollectionViewCell& cell, Point fromCentre, double fromAlpha, double duration) {
    const Point to = cell.center();
    if (fromCentre != to) {
        auto a = std::make_shared<Animation>();
        a->keyPath = "position";
        a->values = {fromCentre, to};
        a->duration = duration;
        cell.layer()->addAnimation("update.position", a);
    }
    if (fromAlpha != cell.alpha()) {
        auto a = std::make_shared<Animation>();
        a->keyPath = "opacity";
        a->values = {fromAlpha, cell.alpha()};
        a->duration = duration;
        cell.layer()->addAnimation("update.opacity", a);
    }
}
}  // namespace

CollectionView::CollectionView(const Rect& frame, std::shared_ptr<CollectionViewLayout> layout)
    : ScrollView(frame), layout_(std::move(layout)) {
    if (!layout_) layout_ = std::make_shared<ListLayout>();
    // The layout points back to this view without owning it, so the pointer has to be cleared when
    // the view goes or takes another layout.
    layout_->collectionView_ = this;
}

CollectionView::~CollectionView() {
    // The layout is shared and may belong to another view by now, so only a pointer to this view
    // is cleared.
    if (layout_ && layout_->collectionView_ == this) layout_->collectionView_ = nullptr;
}

void CollectionView::setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout) {
    if (!layout) return;
    if (layout_->collectionView_ == this) layout_->collectionView_ = nullptr;
    layout_ = std::move(layout);
    layout_->collectionView_ = this;
    layout_->invalidateLayout();
}

void CollectionView::registerCell(const std::string& id, CellFactory factory) { factories_[id] = std::move(factory); }

// Tries the pool, then the registered factory, then a plain cell with a log line, so the result is
// never null. Only a pooled cell gets prepareForReuse().
std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& id, size_t item) {
    std::shared_ptr<CollectionViewCell> cell;
    if (auto& pool = reusePool_[id]; !pool.empty()) {
        cell = std::move(pool.back());
        pool.pop_back();
        cell->prepareForReuse();
    } else if (auto it = factories_.find(id); it != factories_.end() && it->second) {
        cell = it->second();
    }
    if (!cell) {
        log("collection view: no cell registered for \"" + id + "\"");
        cell = std::make_shared<CollectionViewCell>();
    }
    // recycle() picks the pool by this id, so fallback cells carry it too.
    cell->reuseIdentifier_ = id;
    cell->item_ = item;
    return cell;
}

void CollectionView::recycle(const std::shared_ptr<CollectionViewCell>& cell) {
    if (!cell) return;
    // A leftover fade or move would otherwise play on when the cell is used for another row.
    cell->layer()->removeAllAnimations();
    cell->removeFromSuperview();
    reusePool_[cell->reuseIdentifier_].push_back(cell);
}

void CollectionView::reloadData() {
    for (auto& [item, cell] : visible_) {
        if (auto d = delegate_.lock()) d->didEndDisplayingCell(*this, *cell, item);
        recycle(cell);
    }
    visible_.clear();
    auto ds = dataSource_.lock();
    // Without a live data source the view counts as having no rows. New cells are made in the next
    // layout pass, not here.
    count_ = ds ? ds->numberOfItems(*this) : 0;
    loaded_ = true;
    layout_->invalidateLayout();
    setNeedsLayout();
}

void CollectionView::prepareIfNeeded() {
    if (!loaded_) {
        auto ds = dataSource_.lock();
        count_ = ds ? ds->numberOfItems(*this) : 0;
        loaded_ = true;
        layout_->valid_ = false;
    }
    if (!layout_->valid_ || layout_->shouldInvalidateLayoutForBoundsChange(bounds())) {
        // Set before the call, so if the flag is cleared during prepareLayout() it stays cleared
        // for the next pass.
        layout_->valid_ = true;
        layout_->prepareLayout();
        setContentSize(layout_->collectionViewContentSize());
    }
}

void CollectionView::layoutSubviews() {
    prepareIfNeeded();
    placeCells();
}

void CollectionView::placeCells() {
    auto ds = dataSource_.lock();
    std::vector<LayoutAttributes> attrs = layout_->layoutAttributesForElementsInRect(bounds());
    std::set<size_t> wanted;
    for (const auto& a : attrs)
        if (a.item < count_) wanted.insert(a.item);
    // Cells that leave are pooled first, so the loop below can reuse them for the rows coming in.
    for (auto it = visible_.begin(); it != visible_.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        if (auto d = delegate_.lock()) d->didEndDisplayingCell(*this, *it->second, it->first);
        recycle(it->second);
        it = visible_.erase(it);
    }
    for (const auto& a : attrs) {
        if (a.item >= count_) continue;
        // Creates an empty slot for a row not shown yet, filled at once by the data source's cell
        // or else by a plain one. Rows that already have a cell keep it.
        auto& slot = visible_[a.item];
        if (!slot) {
            slot = ds ? ds->cellForItem(*this, a.item) : nullptr;
            if (!slot) slot = dequeueReusableCell("", a.item);
            slot->item_ = a.item;
            addSubview(slot);
            if (auto d = delegate_.lock()) d->willDisplayCell(*this, *slot, a.item);
        }
        // Runs for kept cells as well, so they follow a changed layout.
        slot->applyLayoutAttributes(a);
        slot->layoutIfNeeded();
    }
}

// Outside a batch the call forms a batch of its own; inside one the changes wait in pending_ for
// the outermost batch to close. Indexes count in the order given, each after the changes before
// it.
void CollectionView::insertItems(const std::vector<size_t>& items) {
    for (size_t i : items) pending_.push_back({Change::Kind::Insert, i});
    if (batchDepth_ == 0) performBatchUpdates({});
}

void CollectionView::deleteItems(const std::vector<size_t>& items) {
    for (size_t i : items) pending_.push_back({Change::Kind::Delete, i});
    if (batchDepth_ == 0) performBatchUpdates({});
}

void CollectionView::reloadItems(const std::vector<size_t>& items) {
    for (size_t i : items) pending_.push_back({Change::Kind::Reload, i});
    if (batchDepth_ == 0) performBatchUpdates({});
}

void CollectionView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    // Remembered before the block runs, because a reloadData() inside it would set loaded_.
    const bool wasLoaded = loaded_;
    ++batchDepth_;
    if (updates) updates();
    --batchDepth_;
    if (batchDepth_ > 0) {
        // A nested batch joins the outer one; its completion follows at once.
        if (completion) completion(true);
        return;
    }
    // Taken out before any delegate or layout callback runs, so changes queued by those belong to
    // a later batch.
    std::vector<Change> changes = std::move(pending_);
    pending_.clear();
    auto ds = dataSource_.lock();
    if (!wasLoaded) {
        // Nothing was shown yet: the data source's rows are simply loaded.
        reloadData();
        if (completion) completion(true);
        return;
    }

    const CollectionBatch batch = replayCollectionChanges(count_, changes);
    for (const std::string& why : batch.skipped) log("collection view: " + why);
    const size_t dsCount = ds ? ds->numberOfItems(*this) : 0;
    // If one of 5 rows is deleted, the replay leaves 4. A data source that still reports 5 can't
    // be matched row by row, so everything is loaded again without animation.
    if (dsCount != batch.newCount) {
        log("collection view: the data source has " + std::to_string(dsCount) + " rows after a batch that leaves " +
            std::to_string(batch.newCount) + "; reloading");
        reloadData();
        if (completion) completion(true);
        return;
    }

    lastUpdateItems_ = batch.updateItems;
    appearing_.clear();
    for (const CollectionUpdateItem& u : batch.updateItems)
        if (u.action == CollectionUpdateItem::Action::Insert) appearing_.insert(*u.indexAfter);
    const bool animated = View::areAnimationsEnabled() && updateAnimationDuration > 0;
    // The layout hears of the changes before any cell moves, because moveCellsToBatchRows() asks
    // it for the final attributes of deleted rows.
    layout_->prepareForCollectionViewUpdates(lastUpdateItems_);

    // visible_ is still keyed by the old rows here. It has to be keyed anew before count_ changes
    // and placeCells() runs; otherwise cells would be matched to rows they don't belong to.
    const std::map<size_t, Point> oldCentres = moveCellsToBatchRows(batch, animated);
    count_ = batch.newCount;
    layout_->valid_ = false;
    prepareIfNeeded();
    placeCells();
    if (animated) animateBatchedCells(oldCentres);
    layout_->finalizeCollectionViewUpdates();
    appearing_.clear();
    finishBatch(animated, std::move(completion));
}

// Returns the centre each surviving cell had before the batch, keyed by its new row, for
// animateBatchedCells() to start from.
std::map<size_t, Point> CollectionView::moveCellsToBatchRows(const CollectionBatch& batch, bool animated) {
    // Cells follow their rows; cells of deleted or reloaded rows leave.
    std::map<size_t, Point> oldCentres;
    std::map<size_t, std::shared_ptr<CollectionViewCell>> moved;
    for (auto& [oldItem, cell] : visible_) {
        const std::optional<size_t> n = batch.newIndexOf[oldItem];
        const bool reloaded = batch.reloaded.count(oldItem) > 0;
        // With rows 0 to 2 on screen and row 0 deleted, the cells of 1 and 2 are kept under 0 and
        // 1.
        if (n && !reloaded) {
            cell->item_ = *n;
            oldCentres[*n] = cell->center();
            moved[*n] = cell;
            continue;
        }
        if (auto d = delegate_.lock()) d->didEndDisplayingCell(*this, *cell, oldItem);
        if (animated && !reloaded) {
            if (auto fin = layout_->finalLayoutAttributesForDisappearingItem(oldItem)) {
                const Point from = cell->center();
                cell->applyLayoutAttributes(*fin);
                animateFromTo(*cell, from, 1, updateAnimationDuration);
            } else {
                cell->setAlpha(0);
                animateFromTo(*cell, cell->center(), 1, updateAnimationDuration);
            }
            // The cell is no longer in visible_ but stays a subview while it animates; endUpdate()
            // recycles it.
            disappearing_.push_back(cell);
        } else {
            // A reloaded row's cell is pooled at once, even when animating, so placeCells() asks
            // the data source for that row afresh.
            recycle(cell);
        }
    }
    visible_ = std::move(moved);
    return oldCentres;
}

// Inserted rows start from the layout's initial attributes, if it gives them, and surviving rows
// from their old centre. Reloaded rows and rows that only now come into view are in neither group
// and appear in place.
void CollectionView::animateBatchedCells(const std::map<size_t, Point>& oldCentres) {
    for (auto& [item, cell] : visible_) {
        if (appearing_.count(item)) {
            if (auto init = layout_->initialLayoutAttributesForAppearingItem(item))
                animateFromTo(*cell, {init->frame.midX(), init->frame.midY()}, init->alpha, updateAnimationDuration);
        } else if (auto it = oldCentres.find(item); it != oldCentres.end()) {
            animateFromTo(*cell, it->second, cell->alpha(), updateAnimationDuration);
        }
    }
}

void CollectionView::finishBatch(bool animated, std::function<void(bool)> completion) {
    // Counted without animation too, since endUpdate() takes it off again in both cases.
    ++updatesInFlight_;
    if (!animated) {
        endUpdate(true, completion);
        return;
    }
    // A weak pointer, so the pending call doesn't keep the view alive. If the view is gone by
    // then, the completion gets false.
    std::weak_ptr<View> self = weak_from_this();
    scheduleAfterAnimation(updateAnimationDuration, [self, completion = std::move(completion)] {
        auto v = std::static_pointer_cast<CollectionView>(self.lock());
        if (v)
            v->endUpdate(true, completion);
        else if (completion)
            completion(false);
    });
}

void CollectionView::endUpdate(bool finished, const std::function<void(bool)>& completion) {
    --updatesInFlight_;
    // Overlapping batches share disappearing_. When the first of two ends, the counter is still 1
    // and the leaving cells stay until the second ends.
    if (updatesInFlight_ == 0) {
        auto leaving = std::move(disappearing_);
        disappearing_.clear();
        for (auto& c : leaving) recycle(c);
    }
    // Called last, when the counter and the pool are settled, so it can start another batch.
    if (completion) completion(finished);
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
    std::vector<std::shared_ptr<CollectionViewCell>> out;
    for (const auto& [item, cell] : visible_) out.push_back(cell);
    return out;
}

std::vector<size_t> CollectionView::indexPathsForVisibleItems() const {
    std::vector<size_t> out;
    for (const auto& [item, cell] : visible_) out.push_back(item);
    return out;
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItem(size_t item) const {
    auto it = visible_.find(item);
    return it == visible_.end() ? nullptr : it->second;
}

std::optional<LayoutAttributes> CollectionView::layoutAttributesForItem(size_t item) const {
    return layout_->layoutAttributesForItem(item);
}

void CollectionView::scrollToItem(size_t item, ScrollPosition position, bool animated) {
    // A view that hasn't been laid out yet has no attributes to scroll to until this has run.
    prepareIfNeeded();
    auto a = layout_->layoutAttributesForItem(item);
    if (!a) return;
    const double h = bounds().height();
    // For a row from 900 to 944 in a view 600 high, y is 900 by default, 622 when centred and 344
    // for Bottom. It is then held to the scroll range before the layout may adjust it.
    double y = a->frame.minY();
    if (position == ScrollPosition::CenteredVertically) y = a->frame.midY() - h / 2;
    if (position == ScrollPosition::Bottom) y = a->frame.maxY() - h;
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    setContentOffset(
        layout_->targetContentOffsetForProposedContentOffset({contentOffset().x, std::clamp(y, lo.y, hi.y)}), animated);
    setNeedsLayout();
}

// The delegate is told even when the row is off screen; only a cell on screen is marked. A row
// past the count is ignored.
void CollectionView::selectItem(size_t item) {
    if (item >= count_) return;
    if (auto c = cellForItem(item)) c->setSelected(true);
    if (auto d = delegate_.lock()) d->didSelectItem(*this, item);
}

void CollectionView::touchEnded(Point p) {
    // Read first, because the base class may end the drag while handling the touch. A touch that
    // ends a drag selects nothing.
    const bool wasDragging = isDragging();
    ScrollView::touchEnded(p);
    if (wasDragging || !allowsSelection) return;
    for (const auto& [item, cell] : visible_) {
        if (cell->frame().contains(p)) {
            selectItem(item);
            // Has to leave the loop at once: the delegate may reload the view in response, which
            // changes visible_ and breaks the iteration.
            return;
        }
    }
}

}  // namespace ui

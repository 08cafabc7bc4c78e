#pragma once
// A one-section list of reusable cells placed by a layout object. Batches of insertions,
// deletions and reloads are applied as an ordered list of changes, each index taken against the
// list as the earlier changes of the batch left it.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/CollectionBatch.h"
#include "platform/ui/CollectionViewCell.h"
#include "platform/ui/CollectionViewLayout.h"
#include "platform/ui/ScrollView.h"

namespace ui {

class CollectionView;

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual size_t numberOfItems(CollectionView& view) = 0;
    virtual std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& view, size_t item) = 0;
};

class CollectionViewDelegate {
public:
    virtual ~CollectionViewDelegate() = default;
    virtual void didSelectItem(CollectionView& view, size_t item) {}
    virtual void willDisplayCell(CollectionView& view, CollectionViewCell& cell, size_t item) {}
    virtual void didEndDisplayingCell(CollectionView& view, CollectionViewCell& cell, size_t item) {}
};

enum class ScrollPosition { Top, CenteredVertically, Bottom };

class CollectionView : public ScrollView {
public:
    using Change = CollectionChange;

    CollectionView(const Rect& frame, std::shared_ptr<CollectionViewLayout> layout);
    ~CollectionView() override;
    std::string className() const override { return "CollectionView"; }

    CollectionViewLayout& collectionViewLayout() const { return *layout_; }
    void setCollectionViewLayout(std::shared_ptr<CollectionViewLayout> layout);
    void setDataSource(std::weak_ptr<CollectionViewDataSource> ds) { dataSource_ = std::move(ds); }
    void setDelegate(std::weak_ptr<CollectionViewDelegate> d) { delegate_ = std::move(d); }
    bool allowsSelection = true;
    double updateAnimationDuration = 0.3;

    using CellFactory = std::function<std::shared_ptr<CollectionViewCell>()>;
    void registerCell(const std::string& reuseIdentifier, CellFactory factory);
    template <class T>
    void registerCell(const std::string& reuseIdentifier) {
        registerCell(reuseIdentifier, [] { return std::make_shared<T>(); });
    }
    // A cell registered under the identifier: a reused one when there is one. Unregistered
    // identifiers are logged and answered with a plain cell.
    std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& reuseIdentifier, size_t item);

    // The item count as the view knows it (the data source's at the last reload or batch).
    size_t numberOfItems() const { return count_; }
    void reloadData();
    // Runs `updates`, which records changes; then applies them in order, checks the data source's
    // new count against them and animates unless animations are off. The completion gets true once
    // the animation has ended.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = {});
    void insertItems(const std::vector<size_t>& items);
    void deleteItems(const std::vector<size_t>& items);
    void reloadItems(const std::vector<size_t>& items);
    // The changes of the last batch as a layout sees them.
    const std::vector<CollectionUpdateItem>& lastUpdateItems() const { return lastUpdateItems_; }
    bool isUpdating() const { return updatesInFlight_ > 0; }

    std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;  // by item
    std::vector<size_t> indexPathsForVisibleItems() const;
    std::shared_ptr<CollectionViewCell> cellForItem(size_t item) const;
    std::optional<LayoutAttributes> layoutAttributesForItem(size_t item) const;
    void scrollToItem(size_t item, ScrollPosition position, bool animated);
    void selectItem(size_t item);

    void layoutSubviews() override;
    void touchEnded(Point p) override;

private:
    void prepareIfNeeded();
    void placeCells();
    void recycle(const std::shared_ptr<CollectionViewCell>& cell);
    void endUpdate(bool finished, const std::function<void(bool)>& completion);
    // Steps of a batch: cells move to their new rows (the old centres by new row are returned),
    // then animate from where they were, then the completion follows the animation.
    std::map<size_t, Point> moveCellsToBatchRows(const CollectionBatch& batch, bool animated);
    void animateBatchedCells(const std::map<size_t, Point>& oldCentres);
    void finishBatch(bool animated, std::function<void(bool)> completion);

    std::shared_ptr<CollectionViewLayout> layout_;
    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> delegate_;
    std::map<std::string, CellFactory> factories_;
    std::map<std::string, std::vector<std::shared_ptr<CollectionViewCell>>> reusePool_;
    std::map<size_t, std::shared_ptr<CollectionViewCell>> visible_;
    std::vector<std::shared_ptr<CollectionViewCell>> disappearing_;
    std::vector<Change> pending_;
    int batchDepth_ = 0;
    int updatesInFlight_ = 0;
    size_t count_ = 0;
    bool loaded_ = false;
    std::vector<CollectionUpdateItem> lastUpdateItems_;
    std::set<size_t> appearing_;
};

}  // namespace ui

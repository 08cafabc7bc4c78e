#pragma once
// Supplies the geometry of a collection view's items: content size, attributes per item and,
// during a batch update, where appearing and disappearing items start and end.
#include <functional>
#include <optional>
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {

class CollectionView;

struct LayoutAttributes {
    size_t item = 0;
    Rect frame;
    double alpha = 1;
    int zIndex = 0;
    AffineTransform transform;
    bool hidden = false;
};

// One change of a batch as a layout sees it: deletions and reloads by their index before the
// batch, insertions and reloads by their index after it.
struct CollectionUpdateItem {
    enum class Action { Insert, Delete, Reload };
    Action action;
    std::optional<size_t> indexBefore;
    std::optional<size_t> indexAfter;
};

class CollectionViewLayout {
public:
    virtual ~CollectionViewLayout() = default;

    CollectionView* collectionView() const { return collectionView_; }

    virtual void prepareLayout() {}
    virtual Size collectionViewContentSize() const = 0;
    virtual std::vector<LayoutAttributes> layoutAttributesForElementsInRect(const Rect& rect) const = 0;
    virtual std::optional<LayoutAttributes> layoutAttributesForItem(size_t item) const = 0;
    virtual bool shouldInvalidateLayoutForBoundsChange(const Rect& newBounds) const { return false; }
    virtual Point targetContentOffsetForProposedContentOffset(Point proposed) const { return proposed; }

    virtual void prepareForCollectionViewUpdates(const std::vector<CollectionUpdateItem>& items) {}
    virtual void finalizeCollectionViewUpdates() {}
    // Where an inserted item starts; default: its final place, transparent.
    virtual std::optional<LayoutAttributes> initialLayoutAttributesForAppearingItem(size_t item) const;
    // Where a deleted item ends (by its index before the batch); default: none (it fades in place).
    virtual std::optional<LayoutAttributes> finalLayoutAttributesForDisappearingItem(size_t item) const {
        return std::nullopt;
    }

    // Asks for a new preparation before the next layout pass.
    void invalidateLayout();
    bool isValid() const { return valid_; }

private:
    friend class CollectionView;
    CollectionView* collectionView_ = nullptr;
    bool valid_ = false;
};

// Rows stacked at full width, one below the other; heights from a callback.
class ListLayout : public CollectionViewLayout {
public:
    std::function<double(size_t item, double width)> heightForItem;
    EdgeInsets inset;
    double spacing = 0;

    void prepareLayout() override;
    Size collectionViewContentSize() const override { return contentSize_; }
    std::vector<LayoutAttributes> layoutAttributesForElementsInRect(const Rect& rect) const override;
    std::optional<LayoutAttributes> layoutAttributesForItem(size_t item) const override;
    bool shouldInvalidateLayoutForBoundsChange(const Rect& b) const override { return b.size != preparedSize_; }

private:
    std::vector<LayoutAttributes> attributes_;
    Size contentSize_;
    Size preparedSize_;
};

}  // namespace ui

#pragma once
// The chat list's layout: rows stacked at full width from a top inset, each row recalculated only
// when the list width changed, and in bottom space modes 1 and 2 a content height that never
// shrinks, so that room made below the rows for an arriving message survives the next preparation.
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/CollectionViewLayout.h"
#include "sdk/chat/list/CellLayout.h"

namespace qv {

// What the layout reads the rows from (the chat list screen).
class CellLayoutSource {
public:
    virtual ~CellLayoutSource() = default;
    virtual const std::vector<std::shared_ptr<CellLayout>>& cellLayouts() const = 0;
};

// The row kinds the layout tells apart; the row-layout classes fill them in.
struct ChatRowKinds {
    // An action row that is not a typing stub (subclasses of the action layout included).
    std::function<bool(const CellLayout&)> isActionRow;
    // Exactly the action layout class, not a subclass.
    std::function<bool(const CellLayout&)> isExactlyActionLayout;
    // The row height of a typing stub.
    std::function<double()> typingStubHeight;
};

class CollectionViewLayout : public ui::CollectionViewLayout {
public:
    // Differences below this count as equal widths and offsets.
    static constexpr double kEpsilon = 1.1920928955078125e-07;

    explicit CollectionViewLayout(bool inverted = true);

    void setLayoutSource(std::weak_ptr<CellLayoutSource> source) { source_ = std::move(source); }
    void setRowKinds(ChatRowKinds kinds) { kinds_ = std::move(kinds); }
    // The chat setting bottomSpaceMode, read at each use (default 2).
    void setBottomSpaceModeProvider(std::function<long()> provider) { bottomSpaceMode_ = std::move(provider); }
    long bottomSpaceMode() const { return bottomSpaceMode_ ? bottomSpaceMode_() : 2; }

    bool inverted() const { return inverted_; }
    bool hasAnyAction() const { return hasAnyAction_; }
    ui::Size contentSize() const { return contentSize_; }
    double preparedContentHeight() const { return preparedContentHeight_; }
    ui::Size preparedAtBoundsSize() const { return preparedAtBoundsSize_; }
    ui::EdgeInsets inset() const { return inset_; }
    void setInset(const ui::EdgeInsets& inset) { inset_ = inset; }

    void prepareLayout() override;
    // The stacked attributes of `layouts`; `contentHeight` receives min(stacked height, maxHeight).
    std::vector<ui::LayoutAttributes> layoutAttributesForLayouts(
        const std::vector<std::shared_ptr<CellLayout>>& layouts, double containerWidth, double maxHeight,
        double* contentHeight = nullptr);
    // With the first layout of an arriving batch: whether the content height grew to make room.
    bool makeEnoughSpaceForLayout(const std::shared_ptr<CellLayout>& layout);

    ui::Size collectionViewContentSize() const override { return contentSize_; }
    std::vector<ui::LayoutAttributes> layoutAttributesForElementsInRect(const ui::Rect& rect) const override;
    std::optional<ui::LayoutAttributes> layoutAttributesForItem(size_t item) const override;
    bool shouldInvalidateLayoutForBoundsChange(const ui::Rect& newBounds) const override;

    void prepareForCollectionViewUpdates(const std::vector<ui::CollectionUpdateItem>& items) override;
    void finalizeCollectionViewUpdates() override;
    std::optional<ui::LayoutAttributes> initialLayoutAttributesForAppearingItem(size_t item) const override;
    std::optional<ui::LayoutAttributes> finalLayoutAttributesForDisappearingItem(size_t item) const override;

private:
    bool inverted_;
    bool hasAnyAction_ = false;
    ui::Size contentSize_;
    double preparedContentHeight_ = 0;
    ui::Size preparedAtBoundsSize_;
    std::vector<ui::LayoutAttributes> layoutAttributes_;
    std::optional<std::vector<size_t>> insertIndexPaths_;
    std::optional<std::vector<size_t>> deleteIndexPaths_;
    ui::EdgeInsets inset_{8, 0, 4, 0};
    std::weak_ptr<CellLayoutSource> source_;
    ChatRowKinds kinds_;
    std::function<long()> bottomSpaceMode_;
};

}  // namespace qv

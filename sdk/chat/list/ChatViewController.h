#pragma once
// The base of the chat list screen: an ordered list of row layouts (the single source of truth)
// shown in a one-section collection view, with index-based insert, delete and update operations
// that keep the collection view in step, and the scroll to the list's bottom. Main thread only.
//
// The collection view's top edge sits `topConstant()` below its container's top; the chat screen
// moves it during its animated shrinking.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/CollectionView.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"
#include "sdk/chat/list/CellLayout.h"
#include "sdk/chat/list/CollectionViewLayout.h"

namespace qv {

class ChatViewController : public ui::ViewController,
                           public ui::CollectionViewDataSource,
                           public ui::CollectionViewDelegate,
                           public CellLayoutSource {
public:
    using Completion = std::function<void(bool finished)>;
    struct CellClass {
        std::string reuseIdentifier;
        ui::CollectionView::CellFactory factory;
    };

    ChatViewController();
    std::string className() const override { return "ChatViewController"; }

    // The cell classes to register; none in the base.
    virtual std::vector<CellClass> chatItemCellClasses() const { return {}; }

    std::vector<std::shared_ptr<CellLayout>>& layouts() { return layouts_; }
    const std::vector<std::shared_ptr<CellLayout>>& cellLayouts() const override { return layouts_; }

    // Inserts the n-th layout at the n-th index, indexes ascending, each a position in the list
    // after the earlier insertions. None (and nothing inserted) when the counts differ.
    std::optional<std::vector<size_t>> insertLayouts(const std::vector<std::shared_ptr<CellLayout>>& layouts,
                                                     std::vector<size_t> indexes);
    void insertLayouts(const std::vector<std::shared_ptr<CellLayout>>& layouts, std::vector<size_t> indexes,
                       bool animated, std::function<void()> completion);
    // Removes at each index, ascending, from the list as the earlier removals left it; answers
    // the indexes passed in.
    std::vector<size_t> deleteLayouts(std::vector<size_t> indexes);
    void deleteLayouts(std::vector<size_t> indexes, bool animated);
    // None when the index is past the end.
    std::optional<std::vector<size_t>> updateLayout(size_t index, std::shared_ptr<CellLayout> layout);
    void updateLayout(size_t index, std::shared_ptr<CellLayout> layout, bool animated, Completion completion);

    virtual bool scrollToBottom(bool animated);
    bool scrollToCollectionViewBottom(bool animated);
    bool scrollToCollectionViewTop(bool animated);

    // Bottom content inset of the list.
    virtual double chatInputContainerViewDefaultHeight() const { return 45; }
    double minTopInset() const { return minTopInset_; }
    void setMinTopInset(double v) { minTopInset_ = v; }
    bool inverted() const { return inverted_; }
    // Before the view loads.
    void setInverted(bool inverted) { inverted_ = inverted; }
    double scrollFractionalThreshold() const { return 0.05; }

    const std::shared_ptr<ui::CollectionView>& collectionView() const { return collectionView_; }
    const std::shared_ptr<CollectionViewLayout>& collectionLayout() const { return collectionLayout_; }
    const std::shared_ptr<ui::View>& containerView() const { return containerView_; }
    const std::shared_ptr<ui::ImageView>& backgroundView() const { return backgroundView_; }
    double topConstant() const { return topConstant_; }
    void setTopConstant(double constant);
    // The length of the top layout guide: the safe area's top inset of the screen's view.
    double topLayoutGuideLength();

    // ui::CollectionViewDataSource
    size_t numberOfItems(ui::CollectionView& view) override { return layouts_.size(); }
    std::shared_ptr<ui::CollectionViewCell> cellForItem(ui::CollectionView& view, size_t item) override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;

protected:
    virtual void scrollViewDidScroll(ui::ScrollView& scrollView) {}
    void adjustCollectionViewInsets();
    // Sets the list's content inset (and the indicators' when asked). Like a scroll view at rest
    // on the platform, an offset the new insets leave outside the scrollable range is brought
    // back into it, so a short list stays at its bottom edge when its top inset changes.
    void setCollectionViewContentInset(const ui::EdgeInsets& insets, bool indicatorsToo);

private:
    void setupContainerView();
    void setupBackgroundView();
    void setupCollectionView();
    void registerChatItemCells();
    // prepareLayout, reload all data and lay out at once.
    void reloadAll();

    std::vector<std::shared_ptr<CellLayout>> layouts_;
    std::shared_ptr<ui::CollectionView> collectionView_;
    std::shared_ptr<CollectionViewLayout> collectionLayout_;
    std::shared_ptr<ui::View> containerView_;
    std::shared_ptr<ui::ImageView> backgroundView_;
    bool inverted_ = true;
    double minTopInset_ = 0;
    double topConstant_ = 0;
};

}  // namespace qv

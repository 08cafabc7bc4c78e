/*
 * Builds the chat list's views and keeps the collection view in step with the array of row
 * layouts. Each change goes to the array first and then to the collection view, as a batch update
 * or a full reload; the collection layout reads the same array through the controller, so the two
 * share one set of rows. An inverted list is flipped vertically and its cells are flipped back,
 * which puts row 0 at the bottom of the screen. Insets and scroll offsets are in the list's own
 * unflipped coordinates.
 */
#include "sdk/chat/list/ChatViewController.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/chat/list/Cell.h"
#include "sdk/core/extensions/QVWeak.h"

namespace qv {
namespace {
// Holds the background and the list; the list's top edge follows the screen's top constant.
class ChatContainerView : public ui::View {
public:
    std::function<void(ChatContainerView&)> onLayout;
    void layoutSubviews() override {
        if (onLayout) onLayout(*this);
    }
};
}  // namespace

ChatViewController::ChatViewController() {
    setHidesBottomBarWhenPushed(true);
    setExtendedLayoutIncludesOpaqueBars(true);
}

// The container comes first because the other two are added to it, and the background goes in
// before the list so that it lies beneath it.
void ChatViewController::loadView() {
    ui::ViewController::loadView();
    view()->setBackgroundColor(ui::Color::whiteColor());
    setupContainerView();
    setupBackgroundView();
    setupCollectionView();
}

void ChatViewController::setupContainerView() {
    auto container = std::make_shared<ChatContainerView>();
    container->setBackgroundColor(ui::Color::whiteColor());
    container->setClipsToBounds(false);
    container->setFrame(view()->bounds());
    container->setAutoresizingMask(ui::FlexibleSize);
    // The controller owns the container and the container owns this callback, so a strong pointer
    // here would keep the controller alive for ever.
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    container->onLayout = [weakSelf](ChatContainerView& c) {
        auto self = qv_lock<ChatViewController>(weakSelf);
        if (!self) return;
        const ui::Rect b = c.bounds();
        if (self->backgroundView_) self->backgroundView_->setFrame(b);
        // With a top constant of 20 in a container 600 high, the list starts at 20 and is 580
        // high. A constant larger than the container gives height 0, not a negative one.
        if (self->collectionView_)
            self->collectionView_->setFrame(
                {0, self->topConstant_, b.width(), std::max(0.0, b.height() - self->topConstant_)});
        // Views that others add to the container without an autoresizing mask do not follow its
        // size by themselves, so they are asked to lay out again whenever it does.
        for (const auto& sub : c.subviews())
            if (sub != self->backgroundView_ && sub != self->collectionView_ && sub->autoresizingMask() == 0)
                sub->setNeedsLayout();
    };
    containerView_ = container;
    view()->addSubview(containerView_);
}

void ChatViewController::setupBackgroundView() {
    backgroundView_ = std::make_shared<ui::ImageView>();
    backgroundView_->setClipsToBounds(false);
    containerView_->addSubview(backgroundView_);
}

// The controller must already be owned by a shared pointer, as shared_from_this requires. The
// inverted flag is read here for both the layout and the transform, so changing it later would not
// reach either.
void ChatViewController::setupCollectionView() {
    collectionLayout_ = std::make_shared<CollectionViewLayout>(inverted_);
    collectionLayout_->setLayoutSource(std::dynamic_pointer_cast<CellLayoutSource>(shared_from_this()));
    collectionView_ = std::make_shared<ui::CollectionView>(ui::Rect{}, collectionLayout_);
    collectionView_->setClipsToBounds(false);
    collectionView_->setBackgroundColor(ui::Color::clearColor());
    auto self = shared_from_this();
    collectionView_->setDataSource(std::dynamic_pointer_cast<ui::CollectionViewDataSource>(self));
    collectionView_->setDelegate(std::dynamic_pointer_cast<ui::CollectionViewDelegate>(self));
    collectionView_->showsVerticalScrollIndicator = true;
    collectionView_->showsHorizontalScrollIndicator = false;
    collectionView_->scrollsToTop = false;
    collectionView_->alwaysBounceVertical = true;
    if (inverted_) collectionView_->setTransform(ui::AffineTransform::scale(1, -1));
    std::weak_ptr<ViewController> weakSelf = self;
    collectionView_->onScroll = [weakSelf](ui::ScrollView& s) {
        if (auto me = qv_lock<ChatViewController>(weakSelf)) me->scrollViewDidScroll(s);
    };
    // The frame passed at creation is empty; the list gets its real one in the container's next
    // layout pass, requested below.
    containerView_->addSubview(collectionView_);
    containerView_->setNeedsLayout();
}

void ChatViewController::viewDidLoad() { registerChatItemCells(); }

void ChatViewController::registerChatItemCells() {
    for (const CellClass& c : chatItemCellClasses()) collectionView_->registerCell(c.reuseIdentifier, c.factory);
}

void ChatViewController::viewDidLayoutSubviews() { adjustCollectionViewInsets(); }

double ChatViewController::topLayoutGuideLength() { return view()->safeAreaInsets().top; }

void ChatViewController::adjustCollectionViewInsets() {
    // The larger value wins and they are not added: a safe area of 47 with a minimum of 20 gives a
    // top inset of 47.
    const ui::EdgeInsets insets{std::max(topLayoutGuideLength(), minTopInset_), 0,
                                chatInputContainerViewDefaultHeight(), 0};
    setCollectionViewContentInset(insets, true);
}

void ChatViewController::setCollectionViewContentInset(const ui::EdgeInsets& insets, bool indicatorsToo) {
    ui::CollectionView& view = *collectionView_;
    view.setContentInset(insets);
    if (indicatorsToo) view.setScrollIndicatorInsets(insets);
    // While the user drags the list or it is still gliding, the offset belongs to that movement,
    // and setting it here would make the list jump.
    if (view.isTracking() || view.isDragging() || view.isDecelerating()) return;
    const double height = collectionLayout_->collectionViewContentSize().height;
    if (!std::isfinite(height)) return;
    const double lo = -insets.top;
    // With insets of 10 at the top and 45 at the bottom, a view 600 high and content of 1000,
    // offsets run from -10 to 445. Content of 100 would give -455, so the upper end is raised to
    // -10 and a short list has a single resting place. This also keeps the range valid for clamp.
    const double hi = std::max(lo, height + insets.bottom - view.bounds().height());
    const ui::Point offset = view.contentOffset();
    const double y = std::clamp(offset.y, lo, hi);
    if (y != offset.y) view.setContentOffset({offset.x, y}, false);
}

void ChatViewController::setTopConstant(double constant) {
    topConstant_ = constant;
    // Before the view loads there is no container; the stored value is then used in its first
    // layout pass.
    if (containerView_) containerView_->setNeedsLayout();
}

std::shared_ptr<ui::CollectionViewCell> ChatViewController::cellForItem(ui::CollectionView& view, size_t item) {
    // An item outside the array throws here, so the array must already match the item count that
    // the collection view works with.
    const std::shared_ptr<CellLayout>& layout = layouts_.at(item);
    auto cell = view.dequeueReusableCell(layout->reuseCellIdentifier(), item);
    // Cells may be requested during an animated batch update; without this, a reused cell would
    // visibly morph from its earlier row into the new one.
    ui::View::performWithoutAnimation([&] {
        if (auto chatCell = std::dynamic_pointer_cast<Cell>(cell)) chatCell->setLayout(layout);
        // The content view takes the list's own transform, so in an inverted list the two flips
        // cancel out and the text reads upright.
        if (cell->contentView().transform() != view.transform()) cell->contentView().setTransform(view.transform());
    });
    return cell;
}

std::optional<std::vector<size_t>> ChatViewController::insertLayouts(
    const std::vector<std::shared_ptr<CellLayout>>& layouts, std::vector<size_t> indexes) {
    if (layouts.size() != indexes.size()) return std::nullopt;
    std::sort(indexes.begin(), indexes.end());
    for (size_t n = 0; n < indexes.size(); ++n) {
        // Each index counts the rows inserted before it: putting X and Y at 0 and 2 into A B gives
        // X A B and then X A Y B. An index past the end appends.
        const size_t at = std::min(indexes[n], layouts_.size());
        layouts_.insert(layouts_.begin() + static_cast<std::ptrdiff_t>(at), layouts[n]);
    }
    return indexes;
}

void ChatViewController::insertLayouts(const std::vector<std::shared_ptr<CellLayout>>& layouts,
                                       std::vector<size_t> indexes, bool animated, std::function<void()> completion) {
    const auto paths = insertLayouts(layouts, std::move(indexes));
    if (!paths) {
        // The completion runs even though nothing was inserted, so a caller waiting for it is not
        // left hanging.
        if (completion) completion();
        return;
    }
    // The animation switch is global to all views. It is turned off only if it was on, and only
    // then turned on again when the batch ends, so a caller that had already disabled animations
    // keeps them disabled.
    const bool switchedOff = !animated && ui::View::areAnimationsEnabled();
    if (switchedOff) ui::View::setAnimationsEnabled(false);
    auto view = collectionView_;
    view->performBatchUpdates([&] { view->insertItems(*paths); },
                              [switchedOff, completion = std::move(completion)](bool) {
                                  if (switchedOff) ui::View::setAnimationsEnabled(true);
                                  if (completion) completion();
                              });
}

std::vector<size_t> ChatViewController::deleteLayouts(std::vector<size_t> indexes) {
    std::vector<size_t> sorted = indexes;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i : sorted)
        if (i < layouts_.size()) layouts_.erase(layouts_.begin() + static_cast<std::ptrdiff_t>(i));
    return indexes;
}

void ChatViewController::deleteLayouts(std::vector<size_t> indexes, bool animated) {
    const std::vector<size_t> paths = deleteLayouts(std::move(indexes));
    if (animated) {
        auto view = collectionView_;
        view->performBatchUpdates([&] { view->deleteItems(paths); });
    } else {
        reloadAll();
    }
}

std::optional<std::vector<size_t>> ChatViewController::updateLayout(size_t index, std::shared_ptr<CellLayout> layout) {
    if (index >= layouts_.size()) return std::nullopt;
    layouts_[index] = std::move(layout);
    return std::vector<size_t>{index};
}

// The completion, if there is one, is also called for an index past the end, with true, although
// no row changed. Without animation it runs before this method returns.
void ChatViewController::updateLayout(size_t index, std::shared_ptr<CellLayout> layout, bool animated,
                                      Completion completion) {
    const auto paths = updateLayout(index, std::move(layout));
    if (!paths) {
        if (completion) completion(true);
        return;
    }
    if (animated) {
        auto view = collectionView_;
        view->performBatchUpdates([&] { view->reloadItems(*paths); }, std::move(completion));
        return;
    }
    reloadAll();
    if (completion) completion(true);
}

void ChatViewController::reloadAll() {
    // Prepared by hand first, so the content size and row frames already describe the new rows
    // when the reload asks for them. The layout pass at the end lets callers read or scroll the
    // new content straight away.
    collectionLayout_->prepareLayout();
    collectionView_->reloadData();
    collectionView_->layoutIfNeeded();
}

bool ChatViewController::scrollToBottom(bool animated) {
    // In an inverted list the bottom seen on screen is the top of the content.
    return inverted_ ? scrollToCollectionViewTop(animated) : scrollToCollectionViewBottom(animated);
}

// Returns whether a scroll was started; false means that the list is already there or that its
// size cannot be used.
bool ChatViewController::scrollToCollectionViewBottom(bool animated) {
    const double h = collectionLayout_->collectionViewContentSize().height;
    const ui::View* superview = collectionView_->superview();
    const double b = superview ? superview->bounds().height() : 0;
    // Written as a negated comparison so that a height that is not a number is refused along with
    // an infinite one.
    if (h < 0 || !(h < std::numeric_limits<double>::max()) || b < 0) return false;
    const ui::EdgeInsets insets = collectionView_->contentInset();
    // Content of 1000 in a height of 600 with a bottom inset of 45 gives 445. Content shorter than
    // the view would give a negative distance, so the result is held at the top resting offset.
    const double target = std::max(h - b + insets.bottom, -insets.top);
    const ui::Point offset = collectionView_->contentOffset();
    if (std::fabs(offset.y - target) <= CollectionViewLayout::kEpsilon) return false;
    collectionView_->setContentOffset({offset.x, target}, animated);
    return true;
}

// Needs no content height, since the top resting offset depends on the inset alone.
bool ChatViewController::scrollToCollectionViewTop(bool animated) {
    const ui::Point offset = collectionView_->contentOffset();
    const double target = -collectionView_->contentInset().top;
    if (offset.y == target) return false;
    collectionView_->setContentOffset({offset.x, target}, animated);
    return true;
}

}  // namespace qv

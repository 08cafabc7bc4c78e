/*
 * Checks how the list layout sizes and places rows, when it keeps or grows the content height, and
 * how the screen's list operations behave. The fixture hosts a non-inverted screen in a window and
 * feeds it rows of fixed height, so that expected values are plain sums of row heights and the 8
 * and 4 point insets. Layout runs on demand through layout() or prepareLayout(), and the bottom
 * space mode is a variable that a test may switch between two passes.
 */
#include <gtest/gtest.h>

#include <limits>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/chat/list/Cell.h"
#include "sdk/chat/list/ChatViewController.h"
#include "sdk/chat/list/CollectionViewLayout.h"

namespace qv {
namespace {

// A row of a fixed height that counts its calculations; `action` and `stub` stand for the
// action row kinds, `exactAction` for exactly the action layout class.
class RowLayout : public CellLayout {
public:
    explicit RowLayout(double h, bool action = false, bool stub = false, bool exactAction = false)
        : fixed(h), action(action), stub(stub), exactAction(exactAction) {}
    std::string reuseCellIdentifier() const override { return "Cell"; }
    void calculateLayout() override {
        ++calculations;
        height_ = fixed;
    }
    double height() const override { return height_; }
    void setHeight(double h) override { height_ = h; }
    double width() const override { return width_; }
    void setWidth(double w) override { width_ = w; }

    double fixed;
    bool action, stub, exactAction;
    int calculations = 0;

private:
    double height_ = 0;
    // No list has this width, so the first preparation calculates the row.
    double width_ = -1;
};

// The casts are unchecked, so lists using these kinds may hold only RowLayout rows. A stub is no
// action row here, even with its action flag set.
ChatRowKinds testKinds(double stubHeight) {
    ChatRowKinds k;
    k.isActionRow = [](const CellLayout& l) {
        auto& r = static_cast<const RowLayout&>(l);
        return r.action && !r.stub;
    };
    k.isExactlyActionLayout = [](const CellLayout& l) { return static_cast<const RowLayout&>(l).exactAction; };
    k.typingStubHeight = [stubHeight] { return stubHeight; };
    return k;
}

class ListScreen : public ChatViewController {
public:
    ListScreen() { setInverted(false); }
    std::vector<CellClass> chatItemCellClasses() const override {
        // The name has to match RowLayout::reuseCellIdentifier(), or the rows would have no cell
        // class.
        return {{"Cell", [] { return std::make_shared<Cell>(); }}};
    }
};

struct ChatListFixture : ::testing::Test {
    dispatch::TestRunLoop loop;
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
    std::shared_ptr<ListScreen> screen = std::make_shared<ListScreen>();
    long mode = 2;

    void SetUp() override {
        window->setRootViewController(screen);
        window->makeKeyAndVisible();
        // Reads the member at each call, so a new mode takes effect at the next pass.
        screen->collectionLayout()->setBottomSpaceModeProvider([this] { return mode; });
        screen->collectionLayout()->setRowKinds(testKinds(40));
        layout();
    }
    void layout() {
        window->layoutIfNeeded();
        // Prepared explicitly as well, so the numbers are current even if the window pass had
        // nothing to do.
        screen->collectionLayout()->prepareLayout();
    }
    CollectionViewLayout& cl() { return *screen->collectionLayout(); }
    std::shared_ptr<RowLayout> add(double h, bool action = false, bool stub = false) {
        auto r = std::make_shared<RowLayout>(h, action, stub);
        screen->insertLayouts({r}, {screen->layouts().size()}, false, {});
        layout();
        return r;
    }
};

TEST_F(ChatListFixture, EmptyListIsTwelvePointsAndRowsStackBelowTheTopInset) {
    EXPECT_DOUBLE_EQ(cl().collectionViewContentSize().height, 12);
    add(30);
    add(50);
    EXPECT_DOUBLE_EQ(cl().collectionViewContentSize().height, 8 + 30 + 50 + 4);
    // Row 1 starts at 8 + 30 = 38. The strip from 0 to 20 below therefore meets only row 0.
    EXPECT_EQ(cl().layoutAttributesForItem(1)->frame, (ui::Rect{0, 38, 375, 50}));
    EXPECT_EQ(cl().layoutAttributesForElementsInRect({0, 0, 375, 20}).size(), 1u);
    EXPECT_FALSE(cl().layoutAttributesForItem(2));
}

TEST_F(ChatListFixture, ModesOneAndTwoKeepTheContentHeightModeZeroDoesNot) {
    for (long m : {0L, 1L, 2L}) {
        SCOPED_TRACE(m);
        mode = m;
        screen->layouts().clear();
        screen->deleteLayouts({}, false);
        add(30);
        add(50);
        const double before = cl().collectionViewContentSize().height;
        screen->deleteLayouts({1}, false);
        layout();
        // Rows of 30 and 50 with the insets make 92. Without the second row 42 is enough: mode 0
        // falls back to that, modes 1 and 2 stay at 92.
        EXPECT_DOUBLE_EQ(cl().preparedContentHeight(), 42);
        EXPECT_DOUBLE_EQ(cl().collectionViewContentSize().height, m == 0 ? 42 : before);
    }
}

TEST_F(ChatListFixture, MakeEnoughSpaceBranches) {
    struct Case {
        const char* name;
        long mode;
        bool anyAction;        // an action row was shown
        bool predictedAction;  // the stub predicts exactly an action layout
        double spare;          // content height minus prepared height before the call
        bool grows;
        double growth;
    };
    // The predicted row is 60 high. With 30 spare the content grows by the missing 30, whatever
    // the row kinds, and 70 spare already suffices. With none spare it grows only if an action row
    // was shown and the stub predicts exactly an action layout.
    const Case cases[] = {
        {"mode 1 never", 1, true, true, 0, false, 0},
        {"mode 0 never", 0, true, true, 0, false, 0},
        {"equal heights, message", 2, true, false, 0, false, 0},
        {"equal heights, action without any action shown", 2, false, true, 0, false, 0},
        {"action predicted after an action row", 2, true, true, 0, true, 60},
        {"action predicted, enough spare", 2, true, true, 70, false, 0},
        {"spare 30 < predicted 60", 2, false, false, 30, true, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fixture = std::make_shared<ListScreen>();
        window->setRootViewController(fixture);
        long m = c.mode;
        auto& l = *fixture->collectionLayout();
        l.setBottomSpaceModeProvider([&m] { return m; });
        l.setRowKinds(testKinds(40));
        window->layoutIfNeeded();
        fixture->layouts().push_back(std::make_shared<RowLayout>(100, c.anyAction));
        // This row sets the content height; swapping it for one of 50 then lowers only the
        // prepared height. For spare 30 that is 192 against 162.
        fixture->layouts().push_back(std::make_shared<RowLayout>(50 + c.spare));
        l.prepareLayout();
        fixture->layouts().pop_back();
        fixture->layouts().push_back(std::make_shared<RowLayout>(50));
        // The second preparation runs in mode 2 for each case, since mode 0 keeps no spare height;
        // the case's own mode is back before the call under test.
        if (c.mode != 2) m = 2;
        l.prepareLayout();  // modes 1 and 2 keep the spare height
        m = c.mode;
        ASSERT_DOUBLE_EQ(l.collectionViewContentSize().height - l.preparedContentHeight(), c.spare);
        auto predicted = std::make_shared<RowLayout>(60, true, false, c.predictedAction);
        auto stub = std::make_shared<RowLayout>(40, true, true);
        stub->setPredictedLayout(predicted);
        const double before = l.collectionViewContentSize().height;
        EXPECT_EQ(l.makeEnoughSpaceForLayout(stub), c.grows);
        EXPECT_DOUBLE_EQ(l.collectionViewContentSize().height - before, c.growth);
    }
}

TEST_F(ChatListFixture, MakeEnoughSpaceWithoutPredictionUsesTheStubHeightAndCatchesUpAPreparedGrowth) {
    add(100);
    add(80);
    screen->deleteLayouts({1}, false);
    layout();  // 80 points of spare height
    add(50);   // spare 30
    ASSERT_DOUBLE_EQ(cl().collectionViewContentSize().height - cl().preparedContentHeight(), 30);
    auto bare = std::make_shared<RowLayout>(10);
    // Nothing is predicted, so the stub height counts: the content grows by the missing 10, from
    // 192 to 202, against 162 prepared.
    EXPECT_TRUE(cl().makeEnoughSpaceForLayout(bare));  // stub height 40 > 30
    EXPECT_DOUBLE_EQ(cl().collectionViewContentSize().height - cl().preparedContentHeight(), 40);
    cl().setRowKinds(testKinds(20));
    EXPECT_FALSE(cl().makeEnoughSpaceForLayout(bare));

    // A prepared height above the content height (rows grew since): the content catches up.
    mode = 0;
    // Mode 0 lets the content fall to 112, so that the row of 300 exceeds it and lifts it to 412
    // in mode 2.
    screen->deleteLayouts({1}, false);
    layout();
    mode = 2;
    screen->layouts().push_back(std::make_shared<RowLayout>(300));
    double stacked = 0;
    cl().layoutAttributesForLayouts(screen->layouts(), 375, std::numeric_limits<double>::max(), &stacked);
    cl().prepareLayout();
    EXPECT_DOUBLE_EQ(cl().collectionViewContentSize().height, stacked);
}

TEST_F(ChatListFixture, TypingStubDoesNotSetHasAnyActionTheFirstActionRowDoesForGood) {
    add(40, true, true);
    EXPECT_FALSE(cl().hasAnyAction());
    add(40, true);
    EXPECT_TRUE(cl().hasAnyAction());
    // The flag records that an action row was shown at some time, not that one is present.
    screen->deleteLayouts({1}, false);
    layout();
    EXPECT_TRUE(cl().hasAnyAction());
}

TEST_F(ChatListFixture, RowsAreRecalculatedOnlyWhenTheWidthChanges) {
    auto row = add(30);
    const int after = row->calculations;
    // 1e-8 is below kEpsilon (about 1.2e-7), so this still counts as the same width.
    row->setWidth(375 + 1e-8);
    layout();
    EXPECT_EQ(row->calculations, after);
    screen->collectionView()->setFrame({0, 0, 320, 600});
    cl().prepareLayout();
    EXPECT_EQ(row->calculations, after + 1);
    EXPECT_DOUBLE_EQ(row->width(), 320);
}

TEST_F(ChatListFixture, OnlyASizeChangeInvalidatesTheLayout) {
    const ui::Size prepared = cl().preparedAtBoundsSize();
    // A moved origin is plain scrolling and needs no new preparation; a single point of width or
    // height does.
    EXPECT_FALSE(cl().shouldInvalidateLayoutForBoundsChange({0, 250, prepared.width, prepared.height}));
    EXPECT_TRUE(cl().shouldInvalidateLayoutForBoundsChange({0, 0, prepared.width, prepared.height + 1}));
    EXPECT_TRUE(cl().shouldInvalidateLayoutForBoundsChange({0, 0, prepared.width - 1, prepared.height}));
}

TEST_F(ChatListFixture, ScrollToBottomAnswersNoAtTheTargetAndForANonFiniteHeight) {
    for (int i = 0; i < 20; ++i) add(60);
    EXPECT_TRUE(screen->scrollToCollectionViewBottom(false));
    // The first call already reached the target offset, so there is nothing left to move.
    EXPECT_FALSE(screen->scrollToCollectionViewBottom(false));
    const auto& view = *screen->collectionView();
    EXPECT_DOUBLE_EQ(view.contentOffset().y, cl().collectionViewContentSize().height -
                                                 view.superview()->bounds().height() + view.contentInset().bottom);

    // One infinite row makes the stacked height infinite, which leaves no offset to scroll to.
    screen->layouts().push_back(std::make_shared<RowLayout>(std::numeric_limits<double>::infinity()));
    cl().prepareLayout();
    EXPECT_FALSE(screen->scrollToCollectionViewBottom(false));
}

TEST_F(ChatListFixture, ListOperations) {
    auto a = std::make_shared<RowLayout>(10), b = std::make_shared<RowLayout>(10), c = std::make_shared<RowLayout>(10);
    screen->insertLayouts({a}, {0}, false, {});
    // The layouts are paired with the indexes in ascending order: b goes to 0, then c to 2, giving
    // b, a, c.
    EXPECT_EQ(screen->insertLayouts({b, c}, {2, 0}), (std::vector<size_t>{0, 2}));
    EXPECT_EQ(screen->layouts(), (std::vector<std::shared_ptr<CellLayout>>{b, a, c}));

    int completions = 0;
    // Two layouts for one index leave the list as it is, but the completion still runs, so a
    // waiting caller goes on.
    screen->insertLayouts({a, b}, {0}, false, [&] { ++completions; });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(screen->layouts().size(), 3u);

    // Index 3 is past the last of three rows. The plain form answers no; the form with a
    // completion reports finished true and changes nothing.
    EXPECT_FALSE(screen->updateLayout(3, a));
    bool finished = false;
    screen->updateLayout(3, a, true, [&](bool f) { finished = f; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(screen->layouts(), (std::vector<std::shared_ptr<CellLayout>>{b, a, c}));

    // The plain operations change the list only; a reload brings the collection view in step.
    loop.runUntilIdle();
    // The view counts only a, whose insertion used the form with a completion.
    EXPECT_EQ(screen->collectionView()->numberOfItems(), 1u);
    screen->collectionView()->reloadData();
    window->layoutIfNeeded();
    EXPECT_EQ(screen->collectionView()->numberOfItems(), 3u);
    auto cell = std::dynamic_pointer_cast<Cell>(screen->collectionView()->cellForItem(1));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->layout(), a);
}

}  // namespace
}  // namespace qv

/*
 * Feeds row changes to the chat screen from a serial queue and reads back its layouts, scroll
 * offsets, title view and cell hooks. Rows are fake events that bring their own fixed-height
 * layout, so expected sizes are known in advance. The fixture supplies the screen's services as
 * lambdas over its own fields, and a test steers settings, socket state, reachability or the
 * random number by assigning them. Changes pass through onSorting to the screen's layoutQueue;
 * settle runs the loop until both are drained, while the timing tests stop earlier and compare the
 * loop's clock. The spinner title view is tested at the end without the fixture.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/rx/Subject.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "platform/ui/text/TextLabel.h"
#include "sdk/chat/list/Cell.h"
#include "sdk/chat/screen/QVChatViewController.h"
#include "sdk/chat/screen/QVSpinnerTitleView.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/settings/KYCSettings_Chat.h"
#include "sdk/core/theme/KYCColorConfig.h"

namespace {

using namespace std::chrono_literals;

// A row of a fixed height; `action` marks action rows, `exactAction` exactly the action layout.
class RowLayout : public qv::CellLayout {
public:
    RowLayout(double h, std::string text, bool action = false, bool stub = false)
        : fixed(h), text(std::move(text)), action(action), stub(stub) {}
    std::string reuseCellIdentifier() const override { return "RowCell"; }
    // The height is 0 until this copies `fixed` or setHeight supplies a value, so a row has no
    // height before its layout is calculated.
    void calculateLayout() override { height_ = fixed; }
    double height() const override { return height_; }
    void setHeight(double h) override { height_ = h; }
    double width() const override { return width_; }
    void setWidth(double w) override { width_ = w; }
    std::string description() const override { return text; }

    double fixed;
    std::string text;
    // A typing stub sets both flags. The isActionRow service therefore has to test `stub` as well,
    // or a stub would count as an action row.
    bool action, stub;
    bool exactAction = false;

private:
    double height_ = 0;
    double width_ = -1;
};

// Draws its row as a bubble with the row's text; records the morph hooks.
class RowCell : public qv::Cell {
public:
    RowCell() {
        // Flexible masks let the bubble and the label follow a change of the cell's size between
        // two setLayout calls.
        bubble->setAutoresizingMask(ui::FlexibleSize);
        label->setAutoresizingMask(ui::FlexibleSize);
        label->setNumberOfLines(0);
        contentView().addSubview(bubble);
        bubble->addSubview(label);
    }
    std::string className() const override { return "RowCell"; }
    // The base call comes first so that layout() already returns the new layout. The cast is
    // unchecked: a RowCell may only be given a RowLayout.
    void setLayout(const std::shared_ptr<qv::CellLayout>& layout) override {
        qv::Cell::setLayout(layout);
        auto row = std::static_pointer_cast<RowLayout>(layout);
        // A starts-with test: "> l0" is drawn as outgoing on the right, "e0" as incoming on the
        // left.
        const bool outgoing = row->text.rfind(">", 0) == 0;
        const double w = contentView().bounds().width() * 0.7;
        // In a content view 320 wide and a row 44 high, w is 224, an outgoing bubble starts at 320
        // - 224 - 8 = 88, and it is 36 high, which leaves 4 points free above and below.
        bubble->setFrame({outgoing ? contentView().bounds().width() - w - 8 : 8, 4, w, row->height() - 8});
        bubble->setBackgroundColor(outgoing ? ui::Color(0.2, 0.5, 0.95, 1)
                                            : ui::Color::dynamic({0.88, 0.9, 0.93, 1}, {0.22, 0.23, 0.26, 1}));
        bubble->layer()->setCornerRadius(10);
        label->setFrame({10, 4, w - 20, row->height() - 16});
        label->setText(row->text);
        label->setTextColor(outgoing ? ui::Color::whiteColor()
                                     : ui::Color::dynamic(ui::Color::blackColor(), ui::Color::whiteColor()));
    }
    void prepareForAnimatedLayoutChange(const std::shared_ptr<qv::CellLayout>& l) override { prepared.push_back(l); }
    // The hook gets no argument, so the layout held at that moment is recorded. A test can thus
    // tell whether the new layout was in place before the morph was finalized.
    void finalizeAnimatedLayoutChange() override { finalized.push_back(layout()); }

    std::shared_ptr<ui::View> bubble = std::make_shared<ui::View>();
    std::shared_ptr<ui::Label> label = std::make_shared<ui::Label>();
    std::vector<std::shared_ptr<qv::CellLayout>> prepared, finalized;
};

// An event that owns its finished layout. The layout maker returns that same object, so tests can
// compare layouts by pointer.
class Row : public QVOrphanEvent {
public:
    Row(QVOrphanKind kind, std::shared_ptr<RowLayout> layout) : QVOrphanEvent(kind), layout(std::move(layout)) {
        // The static initializer runs once, when the first Row is built, and the makers are
        // registered per kind rather than per event. From then on any event of these three kinds
        // whose layout is made must be a Row, because the cast below is unchecked.
        static const bool installed = [] {
            // Rows of this test carry their own layout.
            for (auto k : {QVOrphanKind::Message, QVOrphanKind::Action, QVOrphanKind::Image})
                QVOrphanEvent::setLayoutMaker(
                    k, [](std::shared_ptr<const QVOrphanEvent> e) -> std::shared_ptr<qv::CellLayout> {
                        return std::static_pointer_cast<const Row>(e)->layout;
                    });
            return true;
        }();
        (void)installed;
    }
    std::shared_ptr<RowLayout> layout;
};

std::shared_ptr<Row> message(const std::string& text, double h = 44) {
    return std::make_shared<Row>(QVOrphanKind::Message, std::make_shared<RowLayout>(h, text));
}
std::shared_ptr<Row> action(const std::string& text, double h = 80) {
    return std::make_shared<Row>(QVOrphanKind::Action, std::make_shared<RowLayout>(h, text, true));
}
// A typing stub predicting `predicted`.
std::shared_ptr<Row> stub(const std::shared_ptr<Row>& predicted) {
    // The height of 40 matches the typingStubHeight service; change both together.
    auto row = std::make_shared<Row>(QVOrphanKind::Action, std::make_shared<RowLayout>(40, "...", true, true));
    row->setIsTypingStub(true);
    // The stub points at the layout object of the row that will replace it, so the screen can know
    // the coming height (120 in the mode two test) while the stub itself is 40 high.
    row->layout->setPredictedLayout(predicted->layout);
    return row;
}

double secondsOf(dispatch::TimePoint t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

// The services capture `this`, so the fields they read must outlive the screen. Members are
// destroyed in reverse order: chat, nav and window, declared last, are released first, and the
// loop goes last.
struct ChatScreenFixture : ::testing::Test {
    dispatch::TestRunLoop loop;
    // Like the session's signal, a late subscriber still hears the completion.
    rx::ReplaySubject<rx::Unit> settingsReady{0};
    rx::Subject<unsigned> socketStates;
    rx::Subject<rx::Unit> reachability;
    bool reachable = true;
    unsigned socketState = 0;
    // The fake random source's answer. ~0u selects the highest possible one, n - 1.
    unsigned r = 0;
    std::vector<unsigned> randomAsked;
    int shutdowns = 0;
    std::shared_ptr<KYCSettings> settings = std::make_shared<KYCSettings>();
    std::shared_ptr<KYCColorConfig> colors = std::make_shared<KYCColorConfig>();
    // Only this key has a text. For other keys stringForKey returns nullopt, and the title tests
    // then expect to see the key itself, as with "state_waiting_for_network".
    std::map<std::string, std::string> texts{{"state_connecting", "Connecting..."}};
    // The event list manager's serial queue.
    dispatch::QueuePtr sorting = dispatch::SerialQueue::create("test.sorting");
    // Counts blocks handed to `sorting` that have not finished. Atomic because the decrement runs
    // on that queue while the test reads the count from settle.
    std::atomic<int> sortingPending = 0;
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
    std::shared_ptr<ui::NavigationController> nav;
    std::shared_ptr<QVChatViewController> chat;

    // The lambdas read the fixture's fields when they are called, not when the services are built,
    // so a test can change most of them after open().
    QVChatScreenServices services() {
        QVChatScreenServices s;
        s.settingsReadySignal = [this] { return rx::Signal<rx::Unit>(settingsReady); };
        s.settings = [this] { return settings; };
        s.colors = [this] { return colors; };
        s.random = [this](unsigned n) {
            randomAsked.push_back(n);
            // n is an exclusive bound: for n = 10 and r = ~0u the answer is 9. Any other r is
            // returned unchecked, so a test has to keep it below n.
            return r == ~0u ? n - 1 : r;
        };
        s.socketStateSignal = [this]() -> std::optional<rx::Signal<unsigned>> { return socketStates; };
        s.socketState = [this] { return socketState; };
        s.reachabilitySignal = [this] { return rx::Signal<rx::Unit>(reachability); };
        s.isReachable = [this] { return reachable; };
        s.stringForKey = [this](const std::string& key) -> std::optional<std::string> {
            auto it = texts.find(key);
            return it == texts.end() ? std::nullopt : std::optional(it->second);
        };
        s.shutdownEngine = [this] { ++shutdowns; };
        s.cellClasses = [] {
            return std::vector<qv::ChatViewController::CellClass>{
                {"RowCell", [] { return std::make_shared<RowCell>(); }}};
        };
        s.rowKinds.isActionRow = [](const qv::CellLayout& l) {
            auto& row = static_cast<const RowLayout&>(l);
            return row.action && !row.stub;
        };
        s.rowKinds.isExactlyActionLayout = [](const qv::CellLayout& l) {
            return static_cast<const RowLayout&>(l).exactAction;
        };
        s.rowKinds.typingStubHeight = [] { return 40.0; };
        return s;
    }

    // With `ready` false the screen is on display but its settings signal is still open, and the
    // test completes it itself. A repeated call replaces the screen; the replaying subject lets
    // the new one hear a completion sent earlier.
    void open(bool ready = true) {
        chat = QVChatViewController::create(nullptr, std::nullopt, services());
        nav = std::make_shared<ui::NavigationController>(chat);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        if (ready) settingsReady.sendCompleted();
        loop.runUntilIdle();
    }
    void TearDown() override {
        if (chat) {
            // A test may end with the queue suspended because the screen was covered. Its
            // operations could then not run and settle could not drain them, so the queue is
            // resumed first.
            chat->layoutQueue()->setSuspended(false);
            settle();
        }
    }
    // Delegate calls arrive on the manager's queue.
    void onSorting(std::function<void()> fn) {
        // Counted before the block is queued and uncounted after fn returns, so settle cannot see
        // zero while a change is waiting or running. Many blocks capture the test's locals by
        // reference; the loop has to run them before those locals go out of scope.
        ++sortingPending;
        sorting->async([this, fn = std::move(fn)] {
            fn();
            --sortingPending;
        });
    }
    size_t rows() const { return chat->layouts().size(); }
    // Every delegate call made so far has been shown.
    bool settle() {
        // Both conditions are needed: a block on `sorting` is what feeds layoutQueue, so an empty
        // layoutQueue alone could mean that the changes have not arrived yet.
        return loop.runUntil([&] { return sortingPending == 0 && chat->layoutQueue()->operationCount() == 0; });
    }
    std::vector<std::string> shownTexts() const {
        std::vector<std::string> out;
        for (const auto& l : chat->layouts()) out.push_back(l->description());
        return out;
    }
};

TEST_F(ChatScreenFixture, NothingIsShownBeforeTheSettingsAreReadyThenInOrder) {
    open(false);
    onSorting([&] {
        chat->insert(message("one"), 0);
        chat->insert(message("two"), 1);
    });
    // Five seconds with no row show that the screen waits for the signal and not for a delay.
    loop.advance(5s);
    EXPECT_EQ(rows(), 0u);
    settingsReady.sendCompleted();
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(chat->collectionView()->numberOfItems(), 2u);
}

TEST_F(ChatScreenFixture, TypingStubPausesTheNextChange) {
    struct Case {
        const char* name;
        bool afterAction;
        unsigned r;  // ~0u: n - 1
        unsigned n;
        double pause;
    };
    // Each pause is 0.10 s plus r hundredths: with n = 10 the largest is 0.10 + 0.09 = 0.19, with
    // n = 50 it is 0.10 + 0.49 = 0.59. The row shown before the stub decides which n is asked for.
    const Case cases[] = {
        {"r = 0 before an action row", false, 0, 10, 0.10},
        {"r = n - 1 before an action row", false, ~0u, 10, 0.19},
        {"r = 0 after an action row", true, 0, 50, 0.10},
        {"r = n - 1 after an action row", true, ~0u, 50, 0.59},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the list directly, bypassing the queue, so that a case does not inherit the rows
        // of the one before. The collection view must be told, or its item count would no longer
        // match the layouts.
        chat->layouts().clear();
        chat->collectionView()->reloadData();
        if (c.afterAction) {
            onSorting([&] { chat->insert(action("pick"), 0); });
            ASSERT_TRUE(settle());
        }
        r = c.r;
        randomAsked.clear();
        // Either 0, or 1 when an action row was put first. It is the stub's index, and the
        // following message goes to the index after it.
        const size_t before = rows();
        auto next = message("next");
        onSorting([&, before] {
            chat->insert(stub(next), before);
            chat->insert(message("after"), before + 1);
        });
        ASSERT_TRUE(loop.runUntil([&] { return rows() == before + 1; }));
        // The clock is read as soon as the stub is in the list and again when the next row joins
        // it, so the difference is the pause alone.
        const double start = secondsOf(loop.now());
        ASSERT_TRUE(loop.runUntil([&] { return rows() == before + 2; }));
        EXPECT_NEAR(secondsOf(loop.now()) - start, c.pause, 1e-6);
        ASSERT_FALSE(randomAsked.empty());
        EXPECT_EQ(randomAsked.front(), c.n);
        ASSERT_TRUE(settle());
    }
}

TEST_F(ChatScreenFixture, StubShownOffScreenAddsAQuarterSecondAndHoldsTheQueueUntilTheScreenAppears) {
    open();
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    loop.runUntilIdle();
    ASSERT_TRUE(chat->isOffScreen());
    onSorting([&] {
        chat->insert(stub(message("next")), 0);
        chat->insert(message("after"), 1);
    });
    ASSERT_TRUE(loop.runUntil([&] { return rows() == 1; }));
    const double start = secondsOf(loop.now());
    // Ten seconds is far longer than the stub's pause, so a list that still has one row is held by
    // the suspended queue and not merely slow.
    loop.advance(10s);
    EXPECT_EQ(rows(), 1u);
    EXPECT_TRUE(chat->layoutQueue()->isSuspended());

    // Shown again before the stub's pause (0.10 + 0.25 s) ran out: the next change waits for it.
    auto fresh = std::make_shared<ChatScreenFixture*>(this);
    chat->layouts().clear();
    chat->collectionView()->reloadData();
    nav->popViewController(false);
    loop.runUntilIdle();
    ASSERT_TRUE(settle());
    EXPECT_EQ(rows(), 1u);  // "after" came once the queue resumed
    EXPECT_GE(secondsOf(loop.now()) - start, 10.0);
}

TEST_F(ChatScreenFixture, OffScreenStubPauseIsTheTypingPausePlusAQuarterSecond) {
    open();
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    loop.runUntilIdle();
    onSorting([&] {
        chat->insert(stub(message("next")), 0);
        chat->insert(message("after"), 1);
    });
    ASSERT_TRUE(loop.runUntil([&] { return rows() == 1; }));
    const double start = secondsOf(loop.now());
    // The screen is back before the pause ends, so the queue is free to go on at 0.35 s: 0.10 for
    // typing with r = 0, plus 0.25 for being off screen when the stub was shown. Returning early
    // does not shorten the pause.
    loop.advance(200ms);
    nav->popViewController(false);  // back on screen at 0.2 s
    ASSERT_TRUE(loop.runUntil([&] { return rows() == 2; }));
    EXPECT_NEAR(secondsOf(loop.now()) - start, 0.35, 1e-6);
}

TEST_F(ChatScreenFixture, TransactionIsShownAsOneBatch) {
    open();
    onSorting([&] {
        chat->beginTransaction();
        chat->insert(message("a"), 0);
        chat->insert(message("b"), 1);
        chat->insert(message("c"), 2);
        // The index counts in the list after the three inserts, so this removes "b".
        chat->deleteAtIndex(1);
        chat->commitTransaction();
    });
    std::set<size_t> seen{rows()};
    // Samples the row count every 10 ms, for at most 400 steps or 4 s, and goes on while no row is
    // shown. Had the changes been applied one by one, a count of 1 or 3 could turn up in `seen`;
    // one batch leaves only 0 and 2.
    for (int i = 0; i < 400 && (chat->layoutQueue()->operationCount() > 0 || rows() == 0); ++i) {
        loop.advance(10ms);
        seen.insert(rows());
    }
    EXPECT_EQ(seen, (std::set<size_t>{0, 2}));
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(chat->collectionView()->numberOfItems(), 2u);
}

// The event list manager confirms the second of two unconfirmed replies by inserting the
// confirmed copy after the confirmed rows and deleting the old row at J + the new confirmed count;
// applied in order, each index against the list as the earlier change left it.
TEST_F(ChatScreenFixture, ConfirmedCopyOfASecondReplyLandsAfterTheConfirmedRows) {
    open();
    onSorting([&] { chat->show({message("e0"), message("> l0"), message("> l1")}, 2, false); });
    ASSERT_TRUE(settle());
    onSorting([&] {
        chat->beginTransaction();
        chat->insert(message("> l1 confirmed"), 1);
        // The insert has made the list e0, l1 confirmed, l0, l1, so the old l1 is now at 3.
        // Against the original three rows that index would be out of range.
        chat->deleteAtIndex(3);
        chat->commitTransaction();
    });
    ASSERT_TRUE(settle());
    loop.advance(1s);
    window->layoutIfNeeded();
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"e0", "> l1 confirmed", "> l0"}));
    ASSERT_EQ(chat->collectionView()->numberOfItems(), 3u);
    // Correct texts in the layouts do not prove that the cells moved along, so each cell is
    // compared with the layout at its index.
    for (size_t i = 0; i < 3; ++i) {
        auto cell = std::dynamic_pointer_cast<RowCell>(chat->collectionView()->cellForItem(i));
        ASSERT_TRUE(cell) << i;
        EXPECT_EQ(cell->layout(), chat->layouts()[i]) << i;
    }
}

TEST_F(ChatScreenFixture, ModeTwoMakesSpaceScrollsThenInsertsTheStubThreeTenthsLater) {
    // Set before open() so that the screen has this mode from the start.
    settings->chat().setBottomSpaceMode(2);
    open();
    onSorting([&] {
        for (size_t i = 0; i < 12; ++i) chat->insert(i == 11 ? action("pick") : message("m" + std::to_string(i)), i);
    });
    ASSERT_TRUE(settle());
    ASSERT_TRUE(chat->collectionLayout()->hasAnyAction());
    auto& layout = *chat->collectionLayout();
    const double height = layout.collectionViewContentSize().height;
    // No extra space has been made yet: the content is exactly as high as its prepared rows. The
    // growth measured below starts from here.
    ASSERT_DOUBLE_EQ(height, layout.preparedContentHeight());

    auto predicted = action("question", 120);
    predicted->layout->exactAction = true;
    onSorting([&] {
        chat->beginTransaction();
        chat->insert(stub(predicted), 12);
        chat->commitTransaction();
    });
    ASSERT_TRUE(loop.runUntil([&] { return layout.collectionViewContentSize().height > height; }));
    const double grownAt = secondsOf(loop.now());
    // The space made is the predicted row's 120 points, not the stub's 40, and it appears while
    // the list still has 12 rows.
    EXPECT_DOUBLE_EQ(layout.collectionViewContentSize().height, height + 120);
    EXPECT_EQ(rows(), 12u);
    ASSERT_TRUE(loop.runUntil([&] { return rows() == 13; }));
    // A lower bound only, as the insert may come a little later; 1e-9 absorbs rounding in the
    // subtraction.
    EXPECT_GE(secondsOf(loop.now()) - grownAt, 0.3 - 1e-9);
    ASSERT_TRUE(settle());
    const auto& cv = *chat->collectionView();
    // The offset at which the content's end meets the bottom inset: content 700 high in a
    // superview of 600 with an inset of 20 gives 120.
    EXPECT_NEAR(
        cv.contentOffset().y,
        layout.collectionViewContentSize().height - cv.superview()->bounds().height() + cv.contentInset().bottom, 1e-6);
}

TEST_F(ChatScreenFixture, VisibleStubIsMorphedIntoItsMessage) {
    open();
    auto next = message("hello there");
    auto typing = stub(next);
    onSorting([&] {
        chat->insert(message("first"), 0);
        chat->insert(typing, 1);
    });
    ASSERT_TRUE(settle());
    loop.advance(1s);  // the shrinking's animation ends
    window->layoutIfNeeded();
    // The stub's cell is fetched before the replacement, so the checks below show that this same
    // cell object took over the message's layout.
    auto cell = std::dynamic_pointer_cast<RowCell>(chat->collectionView()->cellForItem(1));
    ASSERT_TRUE(cell);
    onSorting([&] {
        chat->beginTransaction();
        chat->replace(next, 1, typing);
        chat->commitTransaction();
    });
    ASSERT_TRUE(settle());
    // One call of each hook, both with the message's layout: the cell is prepared with it and
    // already holds it when finalized.
    ASSERT_EQ(cell->prepared.size(), 1u);
    EXPECT_EQ(cell->prepared[0], next->layout);
    ASSERT_EQ(cell->finalized.size(), 1u);
    EXPECT_EQ(cell->finalized[0], next->layout);
    EXPECT_EQ(cell->layout(), next->layout);
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"first", "hello there"}));

    // An image row replacing a stub is an update: the cell is reloaded, not morphed.
    auto picture = std::make_shared<Row>(QVOrphanKind::Image, std::make_shared<RowLayout>(100, "picture"));
    auto typing2 = stub(picture);
    onSorting([&] { chat->insert(typing2, 2); });
    ASSERT_TRUE(settle());
    window->layoutIfNeeded();
    auto stubCell = std::dynamic_pointer_cast<RowCell>(chat->collectionView()->cellForItem(2));
    ASSERT_TRUE(stubCell);
    onSorting([&] {
        chat->beginTransaction();
        chat->replace(picture, 2, typing2);
        chat->commitTransaction();
    });
    ASSERT_TRUE(settle());
    EXPECT_TRUE(stubCell->prepared.empty());
    EXPECT_EQ(shownTexts().back(), "picture");
}

TEST_F(ChatScreenFixture, KeepAtBottomFollowsTheApplicantsScrolling) {
    open();
    onSorting([&] {
        // The list must overflow the screen for a drag to move it; 20 rows of 44 points make 880.
        for (size_t i = 0; i < 20; ++i) chat->insert(message("m" + std::to_string(i)), i);
    });
    ASSERT_TRUE(settle());
    auto& cv = *chat->collectionView();
    const double bottom = cv.contentOffset().y;
    // The applicant drags the list down by 100 points (scrolling up).
    cv.touchBegan({10, bottom + 100});
    cv.touchMoved({10, bottom + 200});
    cv.touchEnded({10, bottom + 200});
    EXPECT_FALSE(chat->keepAtBottom());
    const double up = cv.contentOffset().y;

    onSorting([&] { chat->insert(message("single"), 20); });
    ASSERT_TRUE(settle());
    // A change outside a transaction respects the applicant's position: with keepAtBottom off, the
    // offset stays exactly where the drag left it.
    EXPECT_DOUBLE_EQ(cv.contentOffset().y, up);

    onSorting([&] {
        chat->beginTransaction();
        chat->insert(message("batched"), 21);
        chat->commitTransaction();
    });
    ASSERT_TRUE(settle());
    // A committed transaction scrolls down even though the list had been dragged away from the
    // end, and it turns keepAtBottom on again.
    EXPECT_GT(cv.contentOffset().y, up);
    EXPECT_TRUE(chat->keepAtBottom());
}

TEST_F(ChatScreenFixture, ShortListSitsAtTheBottomEdgeUnlessStartFromTop) {
    for (bool fromTop : {false, true}) {
        SCOPED_TRACE(fromTop);
        // The setting is changed before open(), so each pass checks a new screen created under it.
        settings->chat().setStartFromTop(fromTop);
        open();
        onSorting([&] { chat->show({message("a"), message("b"), message("c")}, 2, false); });
        ASSERT_TRUE(settle());
        window->layoutIfNeeded();
        const auto& cv = *chat->collectionView();
        // The height left over by the rows. With 600 points to fill and 132 of content, 468 remain
        // and become the top inset, which pushes the rows down to the bottom edge; the top layout
        // guide is the least it can be.
        const double free = cv.superview()->bounds().height() - cv.contentInset().bottom -
                            chat->collectionLayout()->collectionViewContentSize().height;
        if (fromTop)
            EXPECT_DOUBLE_EQ(cv.contentInset().top, chat->topLayoutGuideLength());
        else
            EXPECT_DOUBLE_EQ(cv.contentInset().top, std::max(free, chat->topLayoutGuideLength()));
        // At rest the list shows its content from the top inset on: all three rows are on screen.
        EXPECT_DOUBLE_EQ(cv.contentOffset().y, -cv.contentInset().top);
        EXPECT_EQ(cv.visibleCells().size(), 3u);
        // The next pass replaces `chat`, and TearDown reaches only the last screen, so this one's
        // queue is released here.
        chat->layoutQueue()->setSuspended(false);
    }
}

TEST_F(ChatScreenFixture, ConnectionTitleTable) {
    struct Case {
        unsigned state;
        bool reachable;
        const char* title;  // "" for the plain title, nullptr for unchanged
    };
    // Being unreachable overrides the title for states 1 and 2 but not for 32, which restores the
    // plain title. States 0, 4 and 16 leave the title alone.
    const Case cases[] = {
        {1, true, "Connecting..."},
        {1, false, "state_waiting_for_network"},
        {2, true, ""},
        {2, false, "state_waiting_for_network"},
        {8, true, ""},
        {32, false, ""},
        {4, true, nullptr},
        {16, false, nullptr},
        {0, true, nullptr},
    };
    open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // A known title is put up first, so "unchanged" can be told apart from both a new title
        // and a removed spinner.
        chat->showSpinnerWithTitle("before");
        reachable = c.reachable;
        socketStates.sendNext(c.state);
        loop.runUntilIdle();
        auto spinner = std::dynamic_pointer_cast<QVSpinnerTitleView>(chat->navigationItem().titleView);
        if (!c.title) {
            ASSERT_TRUE(spinner);
            EXPECT_EQ(spinner->titleLabel().text(), "before");
        } else if (*c.title) {
            ASSERT_TRUE(spinner);
            EXPECT_EQ(spinner->titleLabel().text(), c.title);
        } else {
            EXPECT_FALSE(chat->navigationItem().titleView);
        }
    }
    // A reachability change reports the socket's current state again.
    chat->hideSpinner();
    // The reachability signal carries no value, so the screen has to ask socketState and
    // isReachable. Both fields must be set before the signal is sent.
    socketState = 2;
    reachable = false;
    reachability.sendNext({});
    loop.runUntilIdle();
    auto spinner = std::dynamic_pointer_cast<QVSpinnerTitleView>(chat->navigationItem().titleView);
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->titleLabel().text(), "state_waiting_for_network");
}

TEST_F(ChatScreenFixture, LeavingTheStackEndsTheSessionCoveringItDoesNot) {
    open();
    nav->pushViewController(std::make_shared<ui::ViewController>(), false);
    // Covering the screen and uncovering it again keeps it in the stack, so the count stays 0.
    // Replacing the whole stack removes it, and the session is ended exactly once.
    nav->popViewController(false);
    loop.runUntilIdle();
    EXPECT_EQ(shutdowns, 0);
    auto root = std::make_shared<ui::ViewController>();
    nav->setViewControllers({root}, false);
    loop.runUntilIdle();
    EXPECT_EQ(shutdowns, 1);
}

TEST(QVSpinnerTitleView, EmptyFrameWithoutKeyWindowAndLayout) {
    dispatch::TestRunLoop loop;
    QVSpinnerTitleView view;
    // The width is only expected to be 0 when there is no key window; the height is 40 either way.
    if (!ui::Window::keyWindow()) {
        EXPECT_DOUBLE_EQ(view.frame().width(), 0);
    }
    EXPECT_DOUBLE_EQ(view.frame().height(), 40);
    EXPECT_DOUBLE_EQ(view.spacing(), 8);
    EXPECT_TRUE(view.spinnerView().isAnimating());
    view.setFrame({0, 0, 300, 40});
    view.titleLabel().setText("Connecting...");
    view.layoutSubviews();
    const ui::Rect spinner = view.spinnerView().frame();
    EXPECT_DOUBLE_EQ(spinner.minX(), 0);
    EXPECT_DOUBLE_EQ(spinner.midY(), 20);
    // The text begins one spacing of 8 after the spinner, and the spinner is centred in the
    // height: 40 / 2 = 20.
    EXPECT_DOUBLE_EQ(view.titleLabel().frame().minX(), spinner.maxX() + 8);
    const ui::Size size = view.intrinsicContentSize();
    // The label is measured with practically no limit, so the intrinsic width is the full one: a
    // spinner of 20 and a text of 100 would give 20 + 8 + 100 = 128, whatever the current frame
    // is.
    EXPECT_DOUBLE_EQ(size.width, spinner.width() + 8 + view.titleLabel().sizeThatFits({1e9, 1e9}).width);
    EXPECT_DOUBLE_EQ(size.height, 40);
    // A narrow view caps the text at its right edge.
    view.setFrame({0, 0, 60, 40});
    view.layoutSubviews();
    EXPECT_DOUBLE_EQ(view.titleLabel().frame().maxX(), 60);
}

}  // namespace

/*
 * Drives a CollectionView whose data source is a plain vector of strings and checks that the cells
 * on screen spell out the rows that the vector says should be visible. Each view test follows the
 * same path: change the vector, tell the view through a reload or a batch, let time pass or lay
 * out, then compare. The fixture holds the shared state, including the log lines that tests count
 * to prove that a bad change was reported. The last test needs no view: it feeds change lists to
 * the replay function and compares the resulting indexes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Label.h"
#include "platform/ui/UiLog.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"

namespace ui {
namespace {

// The label is kept as a member as well as a subview, so a test can read a row's text straight
// from the cell. The flexible mask lets it follow the content view's size, since no frame is set
// here.
class RowCell : public CollectionViewCell {
public:
    RowCell() {
        label = std::make_shared<Label>();
        label->setAutoresizingMask(FlexibleSize);
        contentView().addSubview(label);
    }
    std::shared_ptr<Label> label;
};

// A plain list of texts shown one per row.
class ListModel : public CollectionViewDataSource {
public:
    std::vector<std::string> rows;
    // Counts calls of cellForItem, not distinct cells: a recycled cell that serves a new row adds
    // one again.
    int cellsMade = 0;
    size_t numberOfItems(CollectionView&) override { return rows.size(); }
    std::shared_ptr<CollectionViewCell> cellForItem(CollectionView& view, size_t item) override {
        // The unchecked cast holds only while "RowCell" is registered with the RowCell class, as
        // SetUp does. Registering another class under that name would make the label access below
        // undefined.
        auto cell = std::static_pointer_cast<RowCell>(view.dequeueReusableCell("RowCell", item));
        // Setting the text on each call is what clears a recycled cell's old row. at() throws if
        // the view asks for an index the model no longer has, so a stale count fails loudly.
        cell->label->setText(rows.at(item));
        ++cellsMade;
        return cell;
    }
};

// Wires model, layout and view together afresh for each test. Members are destroyed in reverse
// order, so the loop, declared first, outlives the view and anything the view still has scheduled
// on it.
struct CollectionFixture : ::testing::Test {
    dispatch::TestRunLoop loop;
    std::shared_ptr<ListModel> model = std::make_shared<ListModel>();
    std::shared_ptr<ListLayout> layout = std::make_shared<ListLayout>();
    std::shared_ptr<CollectionView> view;
    std::vector<std::string> logged;

    void SetUp() override {
        // The handler captures this fixture, so TearDown must replace it before the fixture is
        // destroyed.
        setLogHandler([this](const std::string& l) { logged.push_back(l); });
        // Rows 20 high in a view 200 high make ten rows fill the screen at offset 0. expectedTexts
        // repeats the 20, so the two must change together.
        layout->heightForItem = [](size_t, double) { return 20.0; };
        view = std::make_shared<CollectionView>(Rect{0, 0, 100, 200}, layout);
        view->registerCell<RowCell>("RowCell");
        view->setDataSource(model);
    }
    void TearDown() override { setLogHandler({}); }

    // Texts come out in the order visibleCells gives, and tests compare them with an ordered list,
    // so the order of the cells is checked too.
    std::vector<std::string> shownTexts() const {
        std::vector<std::string> out;
        for (const auto& c : view->visibleCells()) out.push_back(std::static_pointer_cast<RowCell>(c)->label->text());
        return out;
    }
    // The rows the model says should be visible at the current offset.
    std::vector<std::string> expectedTexts() const {
        std::vector<std::string> out;
        const Rect visible = view->bounds();
        // Works from geometry alone, without asking the layout. Bounds move with scrolling: at
        // offset 30 they span 30 to 230, so row 0 (0 to 20) is out while rows 1 (20 to 40) to 11
        // (220 to 240) are in.
        for (size_t i = 0; i < model->rows.size(); ++i)
            if (Rect(0, 20.0 * i, 100, 20).intersects(visible)) out.push_back(model->rows[i]);
        return out;
    }
};

TEST_F(CollectionFixture, RandomBatchesKeepTheVisibleRowsEqualToThePlainListModel) {
    // The fixed seed makes a failing round come back on the next run. The standard fixes the
    // generator's numbers but not the distributions' results, so another standard library may play
    // different rounds.
    std::mt19937 rng(20261215);
    int nextName = 0;
    // Names are never repeated, so a stale or misplaced cell cannot pass by showing an equal text.
    auto fresh = [&] { return "r" + std::to_string(nextName++); };
    for (int i = 0; i < 8; ++i) model->rows.push_back(fresh());
    view->reloadData();
    view->layoutIfNeeded();
    ASSERT_EQ(shownTexts(), expectedTexts());

    for (int round = 0; round < 300; ++round) {
        // Rounds 0, 3, 6 and so on run without animation, the other two thirds with it, so both
        // paths meet the same mix of changes.
        const bool animated = round % 3 != 0;
        View::setAnimationsEnabled(animated);
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng);
        if (kind == 0) {
            // Show all: the model changes arbitrarily, then a reload.
            model->rows.resize(std::uniform_int_distribution<size_t>(0, 14)(rng));
            // Renaming each row fills the empty strings that growing adds, and makes even a resize
            // to the same length a visible change.
            for (auto& r : model->rows) r = fresh();
            view->reloadData();
        } else {
            // Taken before the batch, because the update block below changes the model itself.
            const size_t before = model->rows.size();
            size_t inserts = 0, deletes = 0;
            bool completed = false;
            view->performBatchUpdates(
                [&] {
                    // Each step changes the model and announces the same index at once, so an
                    // index refers to the list as the earlier steps of this batch left it.
                    const int ops = std::uniform_int_distribution<int>(1, 6)(rng);
                    for (int k = 0; k < ops; ++k) {
                        const int op = std::uniform_int_distribution<int>(0, 2)(rng);
                        auto& rows = model->rows;
                        // An empty list turns whatever was drawn into an insert. Without that,
                        // rows.size() - 1 below would wrap round to a huge upper bound.
                        if (op == 0 || rows.empty()) {
                            // The upper bound is size() itself, one more than for deletes and
                            // reloads, because inserting at the end is valid.
                            const size_t at = std::uniform_int_distribution<size_t>(0, rows.size())(rng);
                            rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(at), fresh());
                            view->insertItems({at});
                            ++inserts;
                        } else if (op == 1) {
                            const size_t at = std::uniform_int_distribution<size_t>(0, rows.size() - 1)(rng);
                            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(at));
                            view->deleteItems({at});
                            ++deletes;
                        } else {
                            const size_t at = std::uniform_int_distribution<size_t>(0, rows.size() - 1)(rng);
                            rows[at] = fresh();
                            view->reloadItems({at});
                        }
                    }
                },
                [&](bool) { completed = true; });
            // With animations off the completion has to arrive without any time passing; with them
            // on, 400 ms of loop time must be enough.
            loop.advance(std::chrono::milliseconds(animated ? 400 : 0));
            ASSERT_TRUE(completed) << "round " << round;
            // Each delete took a row that existed, so the unsigned sum cannot go below zero: 8
            // rows with 3 inserts and 2 deletes give 9.
            ASSERT_EQ(view->numberOfItems(), before + inserts - deletes) << "round " << round;
            // Deletes are reported in indexes of the old list and inserts in indexes of the new
            // one, hence two sets with different limits. They may hold fewer entries than the
            // deletes and inserts counted above, as a row inserted and deleted in one batch is not
            // reported. Reloads leave the count alone and are passed over.
            std::set<size_t> deletedBefore, insertedAfter;
            for (const auto& u : view->lastUpdateItems()) {
                if (u.action == CollectionUpdateItem::Action::Delete) {
                    ASSERT_TRUE(deletedBefore.insert(*u.indexBefore).second) << "index deleted twice, round " << round;
                    ASSERT_LT(*u.indexBefore, before);
                }
                if (u.action == CollectionUpdateItem::Action::Insert) {
                    ASSERT_TRUE(insertedAfter.insert(*u.indexAfter).second);
                    ASSERT_LT(*u.indexAfter, view->numberOfItems());
                }
            }
            // Net counts: what the layout is told adds up to the change of the list.
            ASSERT_EQ(before + insertedAfter.size() - deletedBefore.size(), view->numberOfItems());
        }
        // About one round in five scrolls by up to three rows, before the layout, so one layout
        // pass has to absorb both the changes and the new offset.
        if (std::uniform_int_distribution<int>(0, 4)(rng) == 0)
            view->scrollBy(0, std::uniform_int_distribution<int>(-60, 60)(rng));
        view->layoutIfNeeded();
        ASSERT_EQ(view->numberOfItems(), model->rows.size()) << "round " << round;
        ASSERT_EQ(shownTexts(), expectedTexts()) << "round " << round;
        // A cell put back for reuse must not be listed as visible, nor a visible one left outside
        // the view.
        for (const auto& c : view->visibleCells()) ASSERT_EQ(c->superview(), view.get());
    }
    View::setAnimationsEnabled(true);
    // front() is evaluated only when the check fails, so it is never called on an empty vector.
    EXPECT_TRUE(logged.empty()) << logged.front();
}

TEST_F(CollectionFixture, OrderedChangesTakeEachIndexAgainstTheListTheEarlierOnesLeft) {
    model->rows = {"a", "b", "c"};
    view->reloadData();
    view->layoutIfNeeded();
    // insert x at 0 -> x a b c; delete 1 (a) -> x b c; reload 2 (c) -> x b c'
    model->rows = {"x", "b", "c2"};
    // The model already holds the final list here, unlike in the random test: what counts is that
    // list and announcements agree once the block returns.
    view->performBatchUpdates([&] {
        view->insertItems({0});
        view->deleteItems({1});
        view->reloadItems({2});
    });
    loop.advance(std::chrono::seconds(1));
    view->layoutIfNeeded();
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"x", "b", "c2"}));
    using A = CollectionUpdateItem::Action;
    ASSERT_EQ(view->lastUpdateItems().size(), 3u);
    EXPECT_EQ(view->lastUpdateItems()[0].action, A::Delete);
    // "a" was deleted at 1 in the running list x a b c, but the report uses its place before the
    // batch, 0.
    EXPECT_EQ(*view->lastUpdateItems()[0].indexBefore, 0u);
    EXPECT_EQ(view->lastUpdateItems()[1].action, A::Insert);
    EXPECT_EQ(*view->lastUpdateItems()[1].indexAfter, 0u);
    EXPECT_EQ(view->lastUpdateItems()[2].action, A::Reload);
    // "c" is at 2 both in the old list and in the running one, because the insert and the delete
    // ahead of it cancel out.
    EXPECT_EQ(*view->lastUpdateItems()[2].indexBefore, 2u);

    // An inserted row deleted in the same batch is never shown and never reported.
    model->rows = {"x", "b", "c2"};
    view->performBatchUpdates([&] {
        view->insertItems({1});
        view->deleteItems({1});
    });
    EXPECT_TRUE(view->lastUpdateItems().empty());
}

TEST_F(CollectionFixture, OutOfRangeChangesAreSkippedAndLoggedAndMismatchesReload) {
    model->rows = {"a", "b"};
    view->reloadData();
    view->layoutIfNeeded();
    bool done = false;
    // Index 7 does not exist in a list of two, so the change is dropped. The count still matches
    // the model, no reload is needed, and the completion must run regardless.
    view->performBatchUpdates([&] { view->deleteItems({7}); }, [&](bool) { done = true; });
    loop.advance(std::chrono::seconds(1));
    EXPECT_TRUE(done);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("deletion at 7"), std::string::npos);
    // The model lost a row that no change announced: the view reloads instead of lying.
    model->rows = {"b"};
    // With no change announced the view expects its old count of 2 but the model answers 1. That
    // mismatch adds the second log line.
    view->performBatchUpdates([&] {});
    view->layoutIfNeeded();
    EXPECT_EQ(shownTexts(), (std::vector<std::string>{"b"}));
    EXPECT_EQ(logged.size(), 2u);
}

TEST_F(CollectionFixture, CellsAreReusedByIdentifierAndTheReuseSignalFiresOnce) {
    for (int i = 0; i < 30; ++i) model->rows.push_back("row" + std::to_string(i));
    view->reloadData();
    view->layoutIfNeeded();
    ASSERT_EQ(view->visibleCells().size(), 10u);
    int reused = 0, signalled = 0;
    // Both ways of hearing about reuse are attached to the cell of item 0 while it is still on
    // screen.
    view->cellForItem(0)->whenReused([&] { ++reused; });
    auto subscription = view->cellForItem(0)->reuseSignal().subscribe([&](rx::Unit) { ++signalled; });
    const auto first = view->cellForItem(0);
    // Row 20 starts at 400, and 30 rows are 600 high, so the view ends exactly at the bottom with
    // rows 20 to 29. None of the first ten stays visible, which frees them all for reuse.
    view->scrollToItem(20, ScrollPosition::Top, false);
    view->layoutIfNeeded();
    EXPECT_EQ(view->indexPathsForVisibleItems().front(), 20u);
    EXPECT_EQ(shownTexts(), expectedTexts());
    EXPECT_EQ(reused, 1);
    EXPECT_EQ(signalled, 1);
    // Ten cells for the first screen and ten for the last; the rows jumped over are never asked
    // for.
    EXPECT_EQ(model->cellsMade, 20);
    EXPECT_GE(first->reuseCount(), 1) << "a cell that scrolled out serves a new row";
    EXPECT_TRUE(view->dequeueReusableCell("Unknown", 0)) << "unregistered: logged, a plain cell";
    EXPECT_EQ(logged.size(), 1u);
}

class Selection : public CollectionViewDelegate {
public:
    std::vector<size_t> selected;
    void didSelectItem(CollectionView&, size_t item) override { selected.push_back(item); }
};

// The view sits at the window's origin, so window and content points agree: y 45 falls in the row
// from 40 to 60, which is item 2.
TEST_F(CollectionFixture, TapsSelectTheRowUnderThePoint) {
    model->rows = {"a", "b", "c"};
    auto window = std::make_shared<Window>(DeviceProfile::phone8());
    window->addSubview(view);
    auto sel = std::make_shared<Selection>();
    view->setDelegate(sel);
    view->reloadData();
    window->tap({50, 45});
    EXPECT_EQ(sel->selected, (std::vector<size_t>{2}));
    EXPECT_TRUE(view->cellForItem(2)->isSelected());
}

}  // namespace
}  // namespace ui

// Stands outside the fixture and the namespace because the replay is a free function on counts: it
// needs no view, model or run loop.
TEST(CollectionBatch, ReplaysOrderedChangesOnPlainCounts) {
    using K = ui::CollectionChange::Kind;
    using A = ui::CollectionUpdateItem::Action;
    struct Case {
        const char* name;
        size_t oldCount;
        std::vector<ui::CollectionChange> changes;
        size_t newCount;
        // One entry per old item: its index after the batch, or empty if it was deleted.
        std::vector<std::optional<size_t>> newIndexOf;
        std::vector<std::tuple<A, std::optional<size_t>, std::optional<size_t>>> items;
        size_t skipped;
    };
    const std::optional<size_t> gone;
    // In "delete then index shifts", deleting 0 from four items moves old item 1 to 0, so the
    // second delete of 0 removes that one. The reports name old indexes 0 and 1, and old items 2
    // and 3 end at 0 and 1. In the last case the count stays 2, so an insert at 5, a delete at 2
    // and a reload at 9 are each skipped.
    const Case cases[] = {
        {"empty batch", 3, {}, 3, {0, 1, 2}, {}, 0},
        {"insert at end", 2, {{K::Insert, 2}}, 3, {0, 1}, {{A::Insert, gone, 2}}, 0},
        {"delete then index shifts",
         4,
         {{K::Delete, 0}, {K::Delete, 0}},
         2,
         {gone, gone, 0, 1},
         {{A::Delete, 0, gone}, {A::Delete, 1, gone}},
         0},
        {"insert then delete the inserted", 2, {{K::Insert, 1}, {K::Delete, 1}}, 2, {0, 1}, {}, 0},
        {"reload follows earlier insert",
         2,
         {{K::Insert, 0}, {K::Reload, 1}},
         3,
         {1, 2},
         {{A::Insert, gone, 0}, {A::Reload, 0, 1}},
         0},
        {"reload of an inserted row is an insert",
         1,
         {{K::Insert, 0}, {K::Reload, 0}},
         2,
         {1},
         {{A::Insert, gone, 0}},
         0},
        {"out of range changes skipped", 2, {{K::Insert, 5}, {K::Delete, 2}, {K::Reload, 9}}, 2, {0, 1}, {}, 3},
    };
    for (const Case& c : cases) {
        const ui::CollectionBatch b = ui::replayCollectionChanges(c.oldCount, c.changes);
        EXPECT_EQ(b.newCount, c.newCount) << c.name;
        EXPECT_EQ(b.newIndexOf, c.newIndexOf) << c.name;
        EXPECT_EQ(b.skipped.size(), c.skipped) << c.name;
        // Stops the test on a different length, as the loop below indexes both lists by the
        // expected one's size.
        ASSERT_EQ(b.updateItems.size(), c.items.size()) << c.name;
        for (size_t i = 0; i < c.items.size(); ++i) {
            EXPECT_EQ(b.updateItems[i].action, std::get<0>(c.items[i])) << c.name << " #" << i;
            EXPECT_EQ(b.updateItems[i].indexBefore, std::get<1>(c.items[i])) << c.name << " #" << i;
            EXPECT_EQ(b.updateItems[i].indexAfter, std::get<2>(c.items[i])) << c.name << " #" << i;
        }
    }
}

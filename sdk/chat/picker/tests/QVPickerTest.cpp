/*
 * Tests the prefix filter on its own, then the whole picker inside a window with a navigation
 * stack. The fixture starts a picker scene on top of a chat screen and records the keys and
 * completions its signal sends. The tests search, tap and pop, and advance the run loop to let
 * transitions and the delay before the pop go by. The last one compares the drawn screen with a
 * stored picture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/SearchBar.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/chat/picker/QVPickViewController.h"
#include "sdk/chat/picker/QVPickerFilter.h"
#include "sdk/chat/picker/QVPickerSceneCoordinator.h"
#include "sdk/chat/picker/QVSectionIndexView.h"

namespace {

// The lower-case "bulgaria" lets the query "BU" show that case is ignored in the names as well as
// in the query.
std::vector<QVSectionModel> countries() {
    return {
        {"A", {{"AT", "Austria"}, {"AU", "Australia"}}},
        {"B", {{"BE", "Belgium"}, {"BR", "Brazil"}, {"BG", "bulgaria"}}},
        {"C", {{"CA", "Canada"}}},
    };
}

// Flattens the rows of all sections in order, so that a case can compare them as one list.
std::vector<std::string> namesOf(const std::vector<QVSectionModel>& sections) {
    std::vector<std::string> out;
    for (const auto& s : sections)
        for (const auto& c : s.cellModels()) out.push_back(c.name());
    return out;
}

TEST(PickerFilter, PrefixMatchIgnoresCaseAndKeepsOrder) {
    struct Case {
        const char* query;
        std::vector<std::string> names;
        std::vector<std::string> sections;
    };
    const std::vector<Case> cases = {
        {"", {"Austria", "Australia", "Belgium", "Brazil", "bulgaria", "Canada"}, {"A", "B", "C"}},
        {"b", {"Belgium", "Brazil", "bulgaria"}, {"B"}},
        {"BU", {"bulgaria"}, {"B"}},
        {"aus", {"Austria", "Australia"}, {"A"}},
        {"ria", {}, {}},  // a prefix, not a substring
        {"AT", {}, {}},   // the key is not searched
        {"Australiaaaaaa", {}, {}},
    };
    for (const auto& c : cases) {
        // Adds the query to each failure message, as all cases run through the same checks.
        SCOPED_TRACE(c.query);
        const auto result = qv_filterSections(countries(), c.query);
        EXPECT_EQ(namesOf(result), c.names);
        std::vector<std::string> sections;
        for (const auto& s : result) sections.push_back(s.name());
        EXPECT_EQ(sections, c.sections);
    }
    // These letters take two bytes each in UTF-8, so the match depends on decoding and on lower()
    // beyond ASCII.
    EXPECT_TRUE(qv_hasPrefixIgnoringCase("Österreich", "öst"));
    EXPECT_TRUE(qv_hasPrefixIgnoringCase("Россия", "рос"));
    // One code point against three: the name ends before the prefix does.
    EXPECT_FALSE(qv_hasPrefixIgnoringCase("Ö", "Öst"));
}

class PickerScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_->makeKeyAndVisible();
        chat_ = std::make_shared<ui::ViewController>();
        // The stack is a root, then the chat, then the picker, so two screens are left after the
        // pop.
        nav_ = std::make_shared<QVBaseNavigationController>(std::make_shared<ui::ViewController>());
        nav_->pushViewController(chat_, false);
        window_->setRootViewController(nav_);
        coordinator_ = QVSceneCoordinator::sceneOn<QVPickerSceneCoordinator>(nav_);
        coordinator_->title = "Country";
        coordinator_->sectionModels = countries();
        // Subscribed before start(), so nothing the scene sends can be missed. Picks are recorded
        // by key, not by the name shown.
        coordinator_->pickerSignal().subscribe([this](const QVCellModel& m) { picks_.push_back(m.key()); }, {},
                                               [this] { ++completions_; });
        coordinator_->start();
        // Gives the push time to settle before the top screen is read.
        loop_.advance(std::chrono::seconds(1));
        picker_ = dynamic_cast<QVPickViewController*>(nav_->topViewController());
        // A fatal failure in SetUp() keeps the test body from running, so the tests use picker_
        // without checking it.
        ASSERT_TRUE(picker_);
        window_->snapshot();  // lays the list out
    }
    // Taps the middle of a row through the window, so the point is first converted from the
    // table's coordinates to the window's.
    void tapRow(ui::IndexPath path) {
        auto rect = picker_->tableView().rectForRow(path);
        // A failed ASSERT leaves only this helper; the calling test goes on without the tap.
        ASSERT_TRUE(rect);
        const ui::Point center{rect->midX(), rect->midY()};
        window_->tap(picker_->tableView().convertPoint(center, nullptr));
    }

    // Declared first and so destroyed last, after the window, the screens and the scene.
    dispatch::TestRunLoop loop_;
    std::shared_ptr<ui::Window> window_ = std::make_shared<ui::Window>();
    std::shared_ptr<ui::ViewController> chat_;
    std::shared_ptr<QVBaseNavigationController> nav_;
    std::shared_ptr<QVPickerSceneCoordinator> coordinator_;
    // Not an owner: the navigation stack holds the screen, so this must not be dereferenced once
    // the picker has been popped.
    QVPickViewController* picker_ = nullptr;
    std::vector<std::string> picks_;
    int completions_ = 0;
};

}  // namespace

TEST_F(PickerScreenTest, SearchKeepsMatchingSectionsAndTheIndexFollows) {
    picker_->searchTextDidChange("b");
    EXPECT_EQ(picker_->sectionTitles(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(picker_->tableView().sectionIndexTitles(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(picker_->indexView().titles(), (std::vector<std::string>{"B"}));
    // Sections are counted after filtering, so section 0 is now B with its three rows.
    EXPECT_EQ(picker_->tableView().numberOfRows(0), 3u);

    picker_->searchTextDidChange("an over-long query that matches nothing");
    EXPECT_EQ(picker_->tableView().numberOfSections(), 0u);
    EXPECT_TRUE(picker_->indexView().titles().empty());

    // Clearing the query after a search without matches must bring back everything, including the
    // jump to a title.
    picker_->searchTextDidChange("");
    EXPECT_EQ(picker_->sectionTitles(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(picker_->tableView().numberOfSections(), 3u);
    EXPECT_TRUE(picker_->tableView().scrollToSectionIndexTitle("C"));
}

TEST_F(PickerScreenTest, TwoQuickTapsGiveOneReplyAndOnePop) {
    tapRow({1, 0});
    // No loop time passes between the taps, so this one, on Brazil, reaches a picker that is still
    // on top. Only Belgium's key may be recorded.
    tapRow({1, 1});
    EXPECT_EQ(picks_, (std::vector<std::string>{"BE"}));
    EXPECT_EQ(completions_, 1);
    EXPECT_EQ(nav_->topViewController(), picker_) << "the pop waits 0.2 s";
    // The first step brings the timer due, and the second lets the pop finish.
    loop_.advance(std::chrono::milliseconds(200));
    loop_.advance(std::chrono::seconds(1));
    EXPECT_EQ(nav_->topViewController(), chat_.get()) << "one pop: the chat stays";
    EXPECT_EQ(nav_->viewControllers().size(), 2u);
}

TEST_F(PickerScreenTest, NoPopWhenAnotherScreenCameOnTopMeanwhile) {
    tapRow({0, 0});
    auto other = std::make_shared<ui::ViewController>();
    nav_->pushViewController(other, false);
    // Well past the delay, so the timer has fired and found another screen on top. The pick itself
    // was already sent at the tap.
    loop_.advance(std::chrono::seconds(1));
    EXPECT_EQ(nav_->topViewController(), other.get());
    EXPECT_EQ(picks_, (std::vector<std::string>{"AT"}));
}

TEST_F(PickerScreenTest, PlaceholderFallsBackToSearchAndTheHairlineHidesWhileShown) {
    EXPECT_EQ(picker_->searchBar().searchField().placeholder(), "Search");
    EXPECT_FALSE(nav_->navigationBar().showsShadow);
    // Leaves without a pick, which must bring the shadow back. picker_ is not used after this, as
    // the stack no longer holds the screen.
    nav_->popViewController(false);
    EXPECT_TRUE(nav_->navigationBar().showsShadow);
    EXPECT_TRUE(picks_.empty()) << "leaving without a pick replies nothing";
    EXPECT_EQ(completions_, 0);
}

// The screen keeps its scene and the scene does not keep the chat: a pick arrives with no other
// owner of the scene, the screen's pop frees it, and so does closing the chat with a picker open.
TEST_F(PickerScreenTest, TheSceneLivesAsLongAsItsScreen) {
    std::weak_ptr<QVPickerSceneCoordinator> scene = coordinator_;
    // Drops the fixture's own reference, so the pick below only arrives if the screen keeps the
    // scene alive.
    coordinator_.reset();
    tapRow({2, 0});
    EXPECT_EQ(picks_, (std::vector<std::string>{"CA"}));
    loop_.advance(std::chrono::seconds(1));
    EXPECT_EQ(nav_->topViewController(), chat_.get());
    EXPECT_TRUE(scene.expired()) << "the popped screen's scene stayed";

    // This scene has no title and no sections; an empty picker is enough to test who owns whom.
    auto again = QVSceneCoordinator::sceneOn<QVPickerSceneCoordinator>(nav_);
    again->start();
    loop_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(dynamic_cast<QVPickViewController*>(nav_->topViewController()));
    scene = again;
    again.reset();
    std::weak_ptr<QVBaseNavigationController> chat = nav_;
    // The window and the fixture both hold the navigation controller, so both must let go before
    // it can be freed.
    window_->setRootViewController(nullptr);
    nav_.reset();
    // Runs what is still queued first, as a waiting block could hold on to the objects checked
    // below.
    loop_.runUntilIdle();
    EXPECT_TRUE(chat.expired()) << "the open picker keeps the chat's stack";
    EXPECT_TRUE(scene.expired());
}

TEST_F(PickerScreenTest, Screenshot) {
    nav_->setNavigationBarHidden(false, false);
    window_->layoutIfNeeded();
    // This picture at scale 2 is only written out for viewing; the comparison uses the one at
    // scale 1.
    const auto shot = window_->snapshot(2);
    const auto dir = std::filesystem::path(QV_BINARY_DIR) / "screenshots" / "chat";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(shot.writePng(dir / "picker-index.png"));
    // Compared at scale 1 with the committed reference (QV_UPDATE_REFERENCE=1 rewrites it): the
    // section headers, rows and index column where they were; glyph edges may differ.
    const ui::Image small = window_->snapshot(1);
    const auto reference = std::filesystem::path(QV_TEST_DATA_DIR) / "picker-index.png";
    // With the variable set, the reference is replaced before it is loaded, so the comparison then
    // reads back the picture just written.
    if (std::getenv("QV_UPDATE_REFERENCE")) {
        std::filesystem::create_directories(reference.parent_path());
        ASSERT_TRUE(small.writePng(reference));
    }
    const ui::Image expected = ui::Image::fromFile(reference);
    // Without a readable reference the test stops here and names the path it tried.
    ASSERT_FALSE(expected.isNull()) << reference;
    EXPECT_LT(ui::imageDifference(small, expected, 48), 0.01) << "see " << dir / "picker-index.png";
}

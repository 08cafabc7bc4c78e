/*
 * Exercises row cells together with their real layouts: width changes, link taps, delivery marks,
 * the change from typing stub to action row, cell reuse, and images or movies that arrive late.
 * Most tests build an event with the shared fixtures, lay it out at a fixed width and bind it to a
 * cell through bound. Asynchronous work runs only when a test drives the run loop, so checks on
 * loaded images come after runUntilIdle or runUntil.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/rx/Subject.h"
#include "platform/ui/Animation.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/chat/rows/QVActionCell.h"
#include "sdk/chat/rows/QVActionCellLayout.h"
#include "sdk/chat/rows/QVImageCell.h"
#include "sdk/chat/rows/QVImageCellLayout.h"
#include "sdk/chat/rows/QVImageLayout.h"
#include "sdk/chat/rows/QVRowActions.h"
#include "sdk/chat/rows/tests/RowFixtures.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVMediaFile.h"
#include "sdk/core/store/OCDManager.h"

namespace {

using namespace rows_test;

// Common ground for the row tests: a configured session, a run loop driven by hand, and a clean-up
// that takes away the openers a test has installed.
class RowCellTest : public ::testing::Test {
protected:
    void SetUp() override { configureSession(); }
    void TearDown() override {
        // The openers are process-wide and the tests' lambdas refer to locals that are gone by
        // now. They are removed before the loop is drained, so that late work cannot call them.
        QVRowActions::setWebViewOpener(nullptr);
        QVRowActions::setVideoOpener(nullptr);
        loop_.runUntilIdle();
    }
    template <class C>
    std::shared_ptr<C> bound(const std::shared_ptr<qv::CellLayout>& layout) {
        auto cell = std::make_shared<C>();
        // The cell gets the layout's own size first. Its width then already matches, and binding
        // causes no recalculation, which the width test relies on when it expects a count of 0.
        cell->setFrame({0, 0, layout->width(), layout->height()});
        cell->setLayout(layout);
        cell->layoutIfNeeded();
        return cell;
    }
    dispatch::TestRunLoop loop_;
};

TEST_F(RowCellTest, WidthChangeRecalculatesOnceAndAppliesTheLayout) {
    // Two words of thirty letters make a text long enough for its layout to depend on the width.
    auto layout = laidOut<QVMessageCellLayout>(message(std::string(30, 'a') + " " + std::string(30, 'b'), true), 320);
    auto cell = bound<QVMessageCell>(layout);
    EXPECT_EQ(cell->recalculationCount, 0);
    // Only the width differs from the layout's; the old height is kept on purpose, as the cell has
    // to work out the new layout itself.
    cell->setFrame({0, 0, 414, layout->height()});
    cell->layoutSubviews();
    EXPECT_EQ(cell->recalculationCount, 1);
    EXPECT_EQ(layout->width(), 414);
    EXPECT_EQ(cell->renderedAtLayoutWidth, 414);
    EXPECT_EQ(cell->bubbleView->frame(), layout->bubbleViewFrame);
    // An outgoing bubble ends at the right margin, here 20, so its right edge shows that the
    // frames were computed for 414 and not for 320.
    EXPECT_EQ(layout->bubbleViewFrame.maxX(), 414 - 20);
    // A second pass at the same width must cost nothing, so the count stays at 1.
    cell->layoutSubviews();
    EXPECT_EQ(cell->recalculationCount, 1);
}

TEST_F(RowCellTest, LinkTapOpensTheWebPageTitledWithTheLinkTextOnlyForWebLinks) {
    struct Case {
        std::string href;
        bool opens;
    };
    // One address that may open and one with a scheme that openWebView refuses; both go through
    // the same tap.
    for (const auto& c : {Case{"https://example.org/terms", true}, Case{"file:///etc/passwd", false}}) {
        SCOPED_TRACE(c.href);
        std::vector<std::pair<std::string, std::string>> opened;
        QVRowActions::setWebViewOpener(
            [&](const std::string& url, const std::string& title) { opened.emplace_back(url, title); });
        auto layout =
            laidOut<QVMessageCellLayout>(message("Read <a href=\"" + c.href + "\">our terms</a> first", false), 375);
        auto cell = bound<QVMessageCell>(layout);
        // The links are read from the laid-out text, so this also shows that the reader kept the
        // anchor as exactly one link.
        const auto links = layout->textLayout->text().links();
        ASSERT_EQ(links.size(), 1u);
        // The text reads "Read our terms first", so the link starts at index 5 and the tap aims at
        // index 7, the "r" of "our". The expected title is still the whole "our terms", since
        // openLink takes the full run around the tapped place.
        const auto at = layout->textLayout->pointForIndex(links[0].first.location + 2);
        ASSERT_TRUE(at);
        cell->textLabel->tapAt({at->x + 1, at->y - 3});
        if (c.opens)
            EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::string>>{{c.href, "our terms"}}));
        else
            EXPECT_TRUE(opened.empty());
        // Text beside the link opens nothing.
        opened.clear();
        // Index 1 is the "e" of "Read", well before the link.
        const auto plain = layout->textLayout->pointForIndex(1);
        cell->textLabel->tapAt({plain->x + 1, plain->y - 3});
        EXPECT_TRUE(opened.empty());
    }
}

TEST_F(RowCellTest, DeliveryMarkFollowsTheEventAndIncomingRowsHaveNone) {
    auto sending = message("sent?", true);
    auto cell = bound<QVMessageCell>(laidOut<QVMessageCellLayout>(sending, 375));
    // Kept for comparison: the read mark below must be a different image, not just a different
    // status value.
    const ui::Image sendingMark = cell->deliveryStatusView->clockView()->image();
    EXPECT_EQ(cell->deliveryStatusView->deliveryStatus(), QVDeliveryStatusSending);
    EXPECT_FALSE(sendingMark.isNull());
    auto read = message("sent?", true);
    read->setDeliveryStatus(QVDeliveryStatusRead);
    // The same cell is bound again without prepareForReuse, so setLayout alone has to bring the
    // mark up to date.
    cell->setLayout(laidOut<QVMessageCellLayout>(read, 375));
    EXPECT_EQ(cell->deliveryStatusView->deliveryStatus(), QVDeliveryStatusRead);
    EXPECT_FALSE(cell->deliveryStatusView->clockView()->image().isSameAs(sendingMark));
    // Incoming rows compute a status side of 0, so the mark left from the outgoing row has to
    // shrink to nothing.
    cell->setLayout(laidOut<QVMessageCellLayout>(message("hi", false), 375));
    EXPECT_EQ(cell->deliveryStatusView->frame().size, (ui::Size{0, 0}));
}

TEST_F(RowCellTest, TypingStubMorphsIntoActionWithRisingThenPulsingButtons) {
    auto stub = std::make_shared<QVOrphanActionEvent>();
    stub->setIsTypingStub(true);
    auto cell = bound<QVActionCell>(laidOut<QVActionCellLayout>(stub, 375));
    EXPECT_EQ(cell->typingImageView->alpha(), 1);
    ASSERT_TRUE(cell->typingImageView->layer()->animation(QVMessageCellLayout::kTypingAnimationKey));
    // One value for each of the steps 5 down to 0.
    EXPECT_EQ(cell->typingImageView->layer()->animation(QVMessageCellLayout::kTypingAnimationKey)->values.size(), 6u);
    EXPECT_TRUE(cell->scenarioButtons.empty());

    auto real = laidOut<QVActionCellLayout>(action("Pick one", 2), 375);
    // The calls follow the order of an animated change: prepare adds the new buttons unseen, then
    // frame and layout take their final values, and finalize starts the animations. The checks on
    // the buttons' positions depend on that order.
    cell->prepareForAnimatedLayoutChange(real);
    ASSERT_EQ(cell->scenarioButtons.size(), 2u);
    for (auto& b : cell->scenarioButtons) EXPECT_EQ(b->alpha(), 0);
    cell->setFrame({0, 0, 375, real->height()});
    cell->setLayout(real);
    cell->finalizeAnimatedLayoutChange();
    EXPECT_EQ(cell->typingImageView->alpha(), 0);
    for (auto& b : cell->scenarioButtons) {
        auto rise = b->layer()->animation(std::string(QVActionCell::kAppearanceKey) + ".position");
        auto fade = b->layer()->animation(std::string(QVActionCell::kAppearanceKey) + ".opacity");
        auto pulse = b->layer()->animation(QVActionCell::kAttentionKey);
        ASSERT_TRUE(rise && fade && pulse);
        EXPECT_EQ(rise->duration, 0.6);
        // The rise starts 32 below the bottom edge of the new row and ends at the button's final
        // centre.
        EXPECT_EQ(std::get<ui::Point>(rise->values.front()).y, real->height() + 32);
        EXPECT_EQ(std::get<ui::Point>(rise->values.back()), b->center());
        // Key times are fractions of the duration. If the fade lasts 0.6 seconds like the rise,
        // 0.75 falls at 0.45 seconds and 0.8125 at 0.4875.
        EXPECT_EQ(fade->keyTimes, (std::vector<double>{0, 0.75, 0.8125, 1}));
        // The pulse waits exactly as long as the rise lasts, so the two do not overlap.
        EXPECT_EQ(pulse->beginDelay, 0.6);
        // The total includes the delay, so the delay is taken off to get the pulse's own 0.2
        // seconds. The tolerance absorbs the rounding of that subtraction.
        EXPECT_NEAR(pulse->totalDuration() - pulse->beginDelay, 0.2, 1e-9);
        EXPECT_EQ(std::get<double>(pulse->values.back()), 1.05);
    }
}

TEST_F(RowCellTest, ReusedActionCellMatchesButtonCountAndRedressesOnStyleChange) {
    int presses = 0;
    auto three = action("Pick", 3);
    // The handler counts its calls, which later tells whether a button still carries the binding
    // of an earlier row.
    three->buttons[0]->scenarioButtonDidPress = [&](ui::Control*) { return ++presses > 0; };
    auto cell = bound<QVActionCell>(laidOut<QVActionCellLayout>(three, 375));
    ASSERT_EQ(cell->scenarioButtons.size(), 3u);
    EXPECT_EQ(cell->scenarioButtons[1]->title(ui::StateNormal), "Option 2");
    cell->scenarioButtons[0]->sendActions(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(presses, 1);

    // Going from three buttons to one and then to four covers both directions: surplus views have
    // to go and missing ones have to be added.
    cell->setLayout(laidOut<QVActionCellLayout>(action("Pick", 1), 375));
    ASSERT_EQ(cell->scenarioButtons.size(), 1u);
    cell->scenarioButtons[0]->sendActions(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(presses, 1);  // the old row's binding is gone
    cell->setLayout(laidOut<QVActionCellLayout>(action("Pick", 4), 375));
    ASSERT_EQ(cell->scenarioButtons.size(), 4u);
    EXPECT_FALSE(cell->scenarioButtons[3]->backgroundImage(ui::StateNormal).isNull());

    // Kept as the reference for the two style checks: the same image must survive an unchanged
    // style and be replaced after a real change.
    const ui::Image before = cell->scenarioButtons[0]->backgroundImage(ui::StateNormal);
    cell->traitCollectionDidChange();  // same style: nothing to do
    EXPECT_TRUE(cell->scenarioButtons[0]->backgroundImage(ui::StateNormal).isSameAs(before));
    // Dark style holds until this object leaves scope at the end of the test, so later tests are
    // not affected.
    ui::ScopedTraitCollection dark({ui::InterfaceStyle::Dark, 2});
    cell->traitCollectionDidChange();
    EXPECT_FALSE(cell->scenarioButtons[0]->backgroundImage(ui::StateNormal).isSameAs(before));
}

TEST_F(RowCellTest, ImageCellShowsPreviewsAndFollowsItemCount) {
    auto row = message<QVOrphanImageEvent>("", true);
    // Two items of different proportions, so that a swapped frame or preview would be noticed.
    row->images = {media({300, 400}), media({400, 300})};
    auto layout = laidOut<QVImageCellLayout>(row, 375);
    auto cell = bound<QVImageCell>(layout);
    loop_.runUntilIdle();
    ASSERT_EQ(cell->imageViews.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(cell->imageViews[i]->frame(), layout->imageLayouts[i]->frame);
        EXPECT_TRUE(cell->imageViews[i]->image().isSameAs(row->images[i]->preview));
        EXPECT_TRUE(cell->imageViews[i]->subviews().front()->isHidden());  // no movie: no play button
    }
    auto one = message<QVOrphanImageEvent>("", true);
    one->images = {media({100, 100})};
    // Reuse follows the usual order, clearing first and binding after. The row has one item fewer,
    // so the second image view must disappear.
    cell->prepareForReuse();
    cell->setLayout(laidOut<QVImageCellLayout>(one, 375));
    loop_.runUntilIdle();
    EXPECT_EQ(cell->imageViews.size(), 1u);
}

// Media items backed by stored files, whose full images arrive through the shared media cache.
class StoredImageRowTest : public RowCellTest {
protected:
    void SetUp() override {
        RowCellTest::SetUp();
        // The process id keeps test processes that run side by side out of each other's store.
        // Leftovers of an earlier run are deleted before the store is opened.
        dir_ = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("rows-store-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir_);
        manager_ = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir_);
        ASSERT_FALSE(manager_->loadStoredData());
    }
    void TearDown() override {
        // The manager is released before its directory is deleted, so the store is not removed
        // from under it.
        manager_.reset();
        RowCellTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    // A one-image row whose item has a 30 x 40 preview; its full image is not in the cache yet.
    std::shared_ptr<QVImageCellLayout> row(const std::string& fileId, const ui::Color& preview) {
        // The file cache is shared, so an image left by an earlier run would show at once and the
        // preview would never be seen.
        QVFileCache::instance()->deleteImage(fileId);
        auto ctx = manager_->saveContext();
        std::shared_ptr<QVOrphanMedia> item;
        // The file object is made inside its context's block. performAndWait returns only when the
        // block is done, so item is set before it is used below.
        ctx->performAndWait([&] {
            auto file = qv_cast<QVMediaFile>(ctx->insert(QVMediaFile::entityName()));
            file->setFileId(fileId);
            item = QVOrphanMedia::initWith(file);
        });
        // The preview is 30 x 40 and the full image 60 x 80, so the size alone tells which one a
        // view shows.
        item->preview = ui::Image::solid(preview, {30, 40});
        auto event = message<QVOrphanImageEvent>("", false);
        event->images = {item};
        return laidOut<QVImageCellLayout>(event, 375);
    }
    static void arrive(const std::string& fileId) {
        const auto full = ui::Image::solid(ui::Color(0.9, 0.1, 0.1), {60, 80}).pngData();
        // A fatal assertion returns from its function without a value, which is why this helper
        // returns void.
        ASSERT_TRUE(QVFileCache::instance()->saveImage({fileId, full}));
    }
    static ui::Size shown(const QVImageCell& cell) { return cell.imageViews.at(0)->image().size(); }

    std::filesystem::path dir_;
    std::shared_ptr<OCDManager> manager_;
};

TEST_F(StoredImageRowTest, TheFullImageReplacesThePreview) {
    auto layout = row("full-a", ui::Color(0.2, 0.5, 0.8));
    auto cell = bound<QVImageCell>(layout);
    loop_.runUntilIdle();
    ASSERT_EQ(cell->imageViews.size(), 1u);
    // Checked before the full image exists, so the change seen afterwards can only come from its
    // arrival.
    EXPECT_TRUE(cell->imageViews[0]->image().isSameAs(layout->imageLayouts[0]->image->preview));
    arrive("full-a");
    // The image reaches the view through work on the loop, so the test runs the loop until the
    // size changes instead of checking at once.
    ASSERT_TRUE(loop_.runUntil([&] { return shown(*cell) == ui::Size{60, 80}; })) << "the preview stayed";
}

// A reused cell shows its new item: the old item's full image, arriving later, goes only to the
// cell that shows the old item now.
TEST_F(StoredImageRowTest, AReusedCellIgnoresItsOldItemsImage) {
    auto old = row("reused-old", ui::Color(0.2, 0.5, 0.8));
    auto cell = bound<QVImageCell>(old);
    loop_.runUntilIdle();
    auto now = row("reused-new", ui::Color(0.3, 0.7, 0.3));
    cell->prepareForReuse();
    cell->setLayout(now);
    // A second cell still shows the old item. Once it has the full image, the arrival has been
    // delivered, so the check on the reused cell does not pass merely because it came too early.
    auto other = bound<QVImageCell>(old);
    loop_.runUntilIdle();
    arrive("reused-old");
    ASSERT_TRUE(loop_.runUntil([&] { return shown(*other) == ui::Size{60, 80}; }));
    EXPECT_TRUE(cell->imageViews.at(0)->image().isSameAs(now->imageLayouts[0]->image->preview))
        << "the reused cell took its old item's image";
}

// A movie item's play button: shown once the movie is in the cache, a tap opens that movie; once
// the cell is reused for another row, a tap on the old button opens nothing.
TEST_F(RowCellTest, PlayButtonOpensItsMovieUntilTheCellIsReused) {
    std::vector<std::filesystem::path> opened;
    QVRowActions::setVideoOpener([&](const std::filesystem::path& url) { opened.push_back(url); });
    const auto cache = QVFileCache::instance();
    // The cache itself names the path, so the file written below is the one the cell will look
    // for.
    const auto movie = cache->videoURLForFileId("row-movie.mp4");
    ASSERT_TRUE(movie);
    // The stream below creates a file but no directories, so they have to exist first.
    cache->createCacheDirectoriesIfNeeded();
    { std::ofstream(*movie) << "movie"; }
    auto row = message<QVOrphanImageEvent>("", true);
    row->images = {media({300, 400})};
    row->images[0]->fileId = "row-movie.mp4";
    auto cell = bound<QVImageCell>(laidOut<QVImageCellLayout>(row, 375));
    ASSERT_EQ(cell->imageViews.size(), 1u);
    // The play button is the first subview of the image view. The reference is used again after
    // prepareForReuse, so the cell must still hold the view then.
    auto& play = *cell->imageViews[0]->subviews().front();
    ASSERT_TRUE(loop_.runUntil([&] { return !play.isHidden(); })) << "no play button for a stored movie";
    // Exactly one recognizer means that one tap opens the movie once, and that index 0 below is
    // valid.
    ASSERT_EQ(play.gestureRecognizers().size(), 1u);
    play.gestureRecognizers()[0]->fire({1, 1});
    EXPECT_EQ(opened, (std::vector<std::filesystem::path>{*movie}));
    cell->prepareForReuse();
    // Fires the recognizer taken from the list now, so it must still be there but no longer lead
    // to the old movie.
    play.gestureRecognizers()[0]->fire({1, 1});
    EXPECT_EQ(opened.size(), 1u) << "the reused cell's old movie opened";
    // The cache outlives the test, so the movie is removed to leave no stored file for later runs.
    std::filesystem::remove(*movie);
}

}  // namespace

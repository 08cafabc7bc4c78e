/*
 * Draws a column of chat rows in light and dark style and compares each picture with a stored one.
 * The events are laid out at one fixed width, given to the cell class their layout names, and
 * stacked by their calculated heights in a root view. The picture is rendered while the style's
 * traits are still in force. Bubble images are cached for the current style, so they are rebuilt
 * before the rows are made and again after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/chat/rows/QVActionCell.h"
#include "sdk/chat/rows/QVActionCellLayout.h"
#include "sdk/chat/rows/QVImageCell.h"
#include "sdk/chat/rows/QVImageCellLayout.h"
#include "sdk/chat/rows/tests/RowFixtures.h"
#include "sdk/core/theme/KYCColorConfig.h"

namespace {

using namespace rows_test;
constexpr double kWidth = 375;

// Every row kind stacked as the chat list would show them.
std::vector<std::shared_ptr<QVOrphanEvent>> allRowKinds() {
    auto outgoingLink = message("See <a href=\"https://example.org\">the guide</a>", true);
    // Overrides the sending status that message() gives outgoing rows, so the picture shows the
    // read mark.
    outgoingLink->setDeliveryStatus(QVDeliveryStatusRead);
    auto images = message<QVOrphanImageEvent>("", true);
    images->images = {media({300, 400}, ui::Color(0.85, 0.55, 0.3)), media({400, 300}, ui::Color(0.3, 0.6, 0.5))};
    images->setDeliveryStatus(QVDeliveryStatusRead);
    auto stub = std::make_shared<QVOrphanActionEvent>();
    stub->setIsTypingStub(true);
    stub->setDisplayAvatarIfAvailable(true);
    auto buttons = action("How would you like to verify?", 3);
    return {message("Hello! Please read <a href=\"https://example.org/terms\">our terms</a>.", false),
            outgoingLink,
            message("Your document has to be fully visible, well lit and sharp. Hold the phone steady and "
                    "keep all four corners of the page inside the frame.",
                    false),
            message("The photo is blurry", false, QVMessageStyleDeclined, "Passport"),
            buttons,
            images,
            stub};
}

// The layout's reuse identifier decides the cell class; an identifier other than the two tested
// here falls back to the message cell.
std::shared_ptr<qv::Cell> cellFor(const qv::CellLayout& layout) {
    const auto id = layout.reuseCellIdentifier();
    if (id == "QVActionCell") return std::make_shared<QVActionCell>();
    if (id == "QVImageCell") return std::make_shared<QVImageCell>();
    return std::make_shared<QVMessageCell>();
}

ui::Image renderRows(ui::InterfaceStyle style, dispatch::TestRunLoop& loop) {
    // The traits have to stay in scope up to the return: the cached images, the cells and the
    // resolved background all depend on them.
    ui::ScopedTraitCollection traits({style, 2});
    QVMessageCellLayout::cacheStaticImages();
    auto root = std::make_shared<ui::View>();
    double y = 0;
    for (const auto& event : allRowKinds()) {
        auto layout = laidOut<qv::CellLayout>(event, kWidth);
        auto cell = cellFor(*layout);
        // A cell is exactly as high as its layout, so the next one starts where it ends: heights
        // of 55 and 60 put the third row at 115.
        cell->setFrame({0, y, kWidth, layout->height()});
        cell->setLayout(layout);
        root->addSubview(cell);
        y += layout->height();
    }
    root->setFrame({0, 0, kWidth, y});
    root->layoutIfNeeded();
    // Work that the cells queued while being set up has to finish before the picture is taken, or
    // it would be absent from it.
    loop.runUntilIdle();
    auto colors = KYCColorConfig();
    auto background =
        colors.chatBackground().value_or(ui::Color::whiteColor()).resolved(ui::TraitCollection::current());
    return ui::render(*root, {1, background});
}

class RowScreenshotTest : public ::testing::TestWithParam<ui::InterfaceStyle> {
protected:
    void SetUp() override { configureSession(); }
    void TearDown() override {
        // By now the traits of renderRows are gone, so the shared images return to the style that
        // surrounds the tests.
        QVMessageCellLayout::cacheStaticImages();
        loop_.runUntilIdle();
    }
    dispatch::TestRunLoop loop_;
};

// Written to the build folder for a person to look at and compared with the committed reference
// (QV_UPDATE_REFERENCE=1 rewrites it). Glyph edges may differ between rasterisers; layout may not.
TEST_P(RowScreenshotTest, EveryRowKindMatchesTheReference) {
    const std::string variant = GetParam() == ui::InterfaceStyle::Dark ? "dark" : "light";
    const ui::Image shot = renderRows(GetParam(), loop_);
    ASSERT_FALSE(shot.isNull());
    const auto outDir = std::filesystem::path(QV_BINARY_DIR) / "screenshots" / "chat";
    std::filesystem::create_directories(outDir);
    const auto written = outDir / ("rows-" + variant + ".png");
    // Written before the comparison, so a failed run still leaves its picture to look at.
    ASSERT_TRUE(shot.writePng(written));
    const auto reference = std::filesystem::path(QV_TEST_DATA_DIR) / ("rows-" + variant + ".png");
    // Only the presence of the variable counts: setting it to 0 rewrites the reference too. The
    // new file is then read back and compared like any other.
    if (std::getenv("QV_UPDATE_REFERENCE")) {
        ASSERT_TRUE(shot.writePng(reference));
    }
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_FALSE(expected.isNull()) << reference;
    EXPECT_LT(ui::imageDifference(shot, expected, 48), 0.01) << "see " << written;
}

INSTANTIATE_TEST_SUITE_P(Styles, RowScreenshotTest,
                         ::testing::Values(ui::InterfaceStyle::Light, ui::InterfaceStyle::Dark),
                         [](const auto& info) { return info.param == ui::InterfaceStyle::Dark ? "Dark" : "Light"; });

}  // namespace

/*
 * Lays out chat rows from hand-built view-models and checks the resulting frames as numbers,
 * without drawing them. The row tests build an event with the shared helpers, have its layout
 * calculated for a given width and then read the frames. Expected values are mostly written as
 * sums of paddings and gaps, so a changed constant can fail several tests at once. The text
 * lookup, the web view opener and the cached bubble images are shared beyond a single row, so a
 * test that replaces one resets it before it ends.
 */
#include <gtest/gtest.h>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/chat/rows/QVActionCellLayout.h"
#include "sdk/chat/rows/QVImageCellLayout.h"
#include "sdk/chat/rows/QVRowActions.h"
#include "sdk/chat/rows/QVTextLinePositionModifier.h"
#include "sdk/chat/rows/tests/RowFixtures.h"

namespace {

using namespace rows_test;
// Frames are checked at several widths so that a number that is right for one screen width only
// does not pass.
constexpr double kWidths[] = {320, 375, 414};
const ui::EdgeInsets M = QVBaseCellLayout::kBubbleMargin;

// The loop is a member, so it exists before SetUp builds anything and is still there when TearDown
// drains the work a test left queued.
class RowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { configureSession(); }
    void TearDown() override { loop_.runUntilIdle(); }
    dispatch::TestRunLoop loop_;
};

// The width of the time depends on its font, so expected widths are built from the laid out label
// instead of a fixed number.
double timeWidth(const QVMessageCellLayout& l) { return l.timeLabelFrame.width(); }

TEST_F(RowLayoutTest, GetLayoutGivesTheLayoutOfEachRowKind) {
    struct Case {
        std::shared_ptr<QVOrphanEvent> event;
        std::string cell;
    };
    auto image = message<QVOrphanImageEvent>("", false);
    const Case cases[] = {
        {message("hi", false), "QVMessageCell"}, {action("pick", 1), "QVActionCell"}, {image, "QVImageCell"}};
    for (const auto& c : cases) {
        auto layout = c.event->getLayout();
        ASSERT_TRUE(layout) << c.cell;
        EXPECT_EQ(layout->reuseCellIdentifier(), c.cell);
    }
    // A plain event has no layout, so code that works through the base type has to expect null, as
    // laidOut does.
    auto base = std::make_shared<QVOrphanEvent>();
    EXPECT_EQ(base->getLayout(), nullptr);
}

TEST_F(RowLayoutTest, TypingStubIsFiftyFiveHighWithItsBubbleAndPredictedLayout) {
    auto coming = message("coming soon", false);
    auto predicted = coming->getLayout();
    auto stub = std::make_shared<QVOrphanActionEvent>();
    stub->setIsTypingStub(true);
    stub->setDisplayAvatarIfAvailable(true);
    stub->setPredictedLayout(predicted);
    for (double w : kWidths) {
        auto l = laidOut<QVActionCellLayout>(stub, w);
        ASSERT_TRUE(l);
        EXPECT_EQ(l->height(), QVMessageCellLayout::typingStubHeight());
        EXPECT_EQ(l->height(), 55);
        // The typing view starts at 14 and is 50 wide, so it ends at 64; another 12 points up to
        // the bubble's right edge make 76.
        EXPECT_EQ(l->bubbleViewFrame, (ui::Rect{M.left, M.top, 12 + 64, 45}));
        EXPECT_EQ(l->typingFrame, (ui::Rect{14, 8, 50, 32}));
        EXPECT_TRUE(l->buttonsLayouts.empty());
        EXPECT_EQ(l->predictedLayout(), predicted);
    }
}

TEST_F(RowLayoutTest, OneLineBubbleFitsTextGapTimeAndSideRoom) {
    for (double w : kWidths) {
        for (bool outgoing : {false, true}) {
            SCOPED_TRACE(std::to_string(w) + (outgoing ? " out" : " in"));
            auto l = laidOut<QVMessageCellLayout>(message("Hello there", outgoing), w);
            ASSERT_TRUE(l && l->textLayout);
            ASSERT_EQ(l->textLayout->rowCount(), 1u);
            const double tw = l->textLayout->textBoundingSize().width;
            // An outgoing row has a 15 point status view 3 points after the time, so it needs 18
            // more than an incoming one, which has no status.
            const double status = outgoing ? 15 + 3 : 0;
            const double tail = outgoing ? 8 : 12;
            // With a text 70 wide and a time 30 wide, an incoming bubble is 70 + 6 + 30 + 0 + 14 +
            // 12 = 132 and an outgoing one 70 + 6 + 30 + 18 + 14 + 8 = 146.
            EXPECT_EQ(l->bubbleViewFrame.width(), tw + 6 + timeWidth(*l) + status + 14 + tail);
            // One line is 19 high; the 26 is the 12 above the text and the 14 below it, which
            // gives 45.
            EXPECT_EQ(l->bubbleViewFrame.height(), 19 + 26);
            EXPECT_EQ(l->height(), 19 + 26 + M.top + M.bottom);
            // Outgoing bubbles are anchored to the right margin, so their x follows from the
            // bubble's own width; incoming ones start at the left margin.
            EXPECT_EQ(l->bubbleViewFrame.origin.x, outgoing ? w - M.right - l->bubbleViewFrame.width() : M.left);
            // The time's bottom edge is 14 above the bubble's bottom.
            EXPECT_EQ(l->timeLabelFrame.maxY(), l->bubbleViewFrame.height() - 14);
            EXPECT_EQ(l->avatarImageViewFrame, outgoing ? ui::Rect{} : ui::Rect(20, 5, 35, 35));
            if (outgoing)
                EXPECT_EQ(l->deliveryStatusViewFrame,
                          (ui::Rect{l->timeLabelFrame.maxX() + 3, l->timeLabelFrame.origin.y, 15, 15}));
            else
                EXPECT_EQ(l->deliveryStatusViewFrame.size, (ui::Size{0, 0}));
        }
    }
}

// A text that would fit the whole width on one line but not beside the time takes the whole
// width, still on one line, with the time beside it or under it.
TEST_F(RowLayoutTest, OneLineTextWithoutRoomForTheTimeTakesTheWholeWidth) {
    for (double w : kWidths) {
        SCOPED_TRACE(w);
        const double A = w - M.left - M.right;
        std::string text = "m";
        std::shared_ptr<QVMessageCellLayout> l;
        // The text grows by one letter at a time, so the loop stops at the first text that no
        // longer fits beside the time. Until then the bubble is narrower than the whole width and
        // the text has to stay on one line. The limit of 200 ends the search if the whole width is
        // not reached, and the assertion after the loop then reports it.
        for (int n = 0; n < 200; ++n, text += "m") {
            l = laidOut<QVMessageCellLayout>(message(text, false), w);
            ASSERT_TRUE(l && l->textLayout);
            if (l->bubbleViewFrame.width() == A) break;
            ASSERT_EQ(l->textLayout->rowCount(), 1u) << text;
        }
        ASSERT_EQ(l->bubbleViewFrame.width(), A) << "no text went past the room beside the time";
        EXPECT_EQ(l->textLayout->rowCount(), 1u) << "the text was broken for the room beside the time";
        EXPECT_EQ(l->textLabelFrame.width(), l->textLayout->textBoundingSize().width);
        // Confirms that the loop stopped for the right reason: text, gap and time together are
        // wider than the bubble less its side room of 12 and 14.
        EXPECT_GT(l->textLabelFrame.maxX() + 6 + timeWidth(*l), A - 12 - 14) << "it fitted beside the time";
    }
}

// Long texts take the whole width; the time stays beside a short last line and drops 17 points
// lower when the last line runs under it.
TEST_F(RowLayoutTest, TimeBesideShortLastLineElseOnItsOwnLine) {
    for (double w : kWidths) {
        SCOPED_TRACE(w);
        bool sawBeside = false, sawBelow = false;
        std::string text;
        // Adding one word at a time moves the end of the last line along the row, so both places
        // for the time come up without depending on exact glyph widths. The loop ends once both
        // were seen.
        for (int words = 0; words < 80 && !(sawBeside && sawBelow); ++words) {
            text += "mmm ";
            auto l = laidOut<QVMessageCellLayout>(message(text + "end", false), w);
            ASSERT_TRUE(l && l->textLayout);
            if (l->textLayout->rowCount() < 2) continue;
            const double A = w - M.left - M.right;
            const double th = l->textLayout->textBoundingSize().height;
            EXPECT_EQ(l->bubbleViewFrame.width(), A);
            const auto& last = l->textLayout->lines().back();
            // The 20 equals the side room of 14 plus the gap of 6 that a one-line bubble keeps
            // between text and time.
            const bool reachesTime = last.position.x + last.width > l->timeLabelFrame.origin.x - 20;
            if (reachesTime) {
                sawBelow = true;
                // 43 is the usual 26 plus the 17 point drop. The time then runs from th + 14 to th
                // + 29, which is again 14 above the bubble's bottom.
                EXPECT_EQ(l->bubbleViewFrame.height(), th + 43);
                EXPECT_EQ(l->timeLabelFrame.origin.y, th + 14);
            } else {
                sawBeside = true;
                EXPECT_EQ(l->bubbleViewFrame.height(), th + 26);
            }
            EXPECT_EQ(l->timeLabelFrame.maxY(), l->bubbleViewFrame.height() - 14);
        }
        EXPECT_TRUE(sawBeside && sawBelow);
    }
}

TEST_F(RowLayoutTest, DeclinedRowShowsIconTitleAndTextTenBelow) {
    // The lookup answers a single key, so the word after the title in the expected "Passport
    // declined" comes from here and not from the bundle's texts.
    QVOrphanActionEvent::setTextLookup([](const std::string& key) -> std::optional<std::string> {
        return key == "chat_message_declined" ? std::optional<std::string>("declined") : std::nullopt;
    });
    auto l = laidOut<QVMessageCellLayout>(message("Photo is blurry", false, QVMessageStyleDeclined, "Passport"), 375);
    // Reset before the first assertion, because a failing ASSERT leaves the test at once and the
    // lookup would stay installed for later tests.
    QVOrphanActionEvent::setTextLookup(nullptr);
    ASSERT_TRUE(l && l->titleLayout);
    const ui::Size icon = QVMessageCellLayout::declinedIcon().size();
    EXPECT_FALSE(icon.isEmpty());
    EXPECT_EQ(l->iconFrame, (ui::Rect{14, 12, icon.width, icon.height}));
    EXPECT_EQ(l->titleLabelFrame.origin, (ui::Point{14 + icon.width + 7, 12}));
    EXPECT_GE(l->titleLabelFrame.height(), 20);
    EXPECT_EQ(l->attributedTitle.text(), "Passport declined");
    // The title starts at 12 and the text follows 10 below its end: a title 20 high puts the text
    // at 42.
    EXPECT_EQ(l->textLabelFrame.origin.y, 12 + l->titleLabelFrame.height() + 10);

    // Other styles keep the title out of the row.
    auto accepted = laidOut<QVMessageCellLayout>(message("Fine", false, QVMessageStyleAccepted, "Passport"), 375);
    EXPECT_FALSE(accepted->titleLayout);
    EXPECT_EQ(accepted->textLabelFrame.origin.y, 12);
    EXPECT_TRUE(accepted->bubbleImage.isSameAs(QVMessageCellLayout::incomingBubbleImageAccepted()));
}

TEST_F(RowLayoutTest, HeightForLineCount) {
    QVTextLinePositionModifier m;
    m.font = QVMessageCellLayout::messageFont();
    m.paddingTop = m.paddingBottom = 2;
    struct Case {
        size_t lines;
        double height;
    };
    for (const auto& c : {Case{0, 0}, Case{1, 19}, Case{3, 19 + 2 * 18}})
        EXPECT_NEAR(m.heightForLineCount(c.lines), c.height, 1e-5) << c.lines;
    EXPECT_DOUBLE_EQ(QVTextLinePositionModifier{}.lineHeightMultiple, 1.2);
}

TEST_F(RowLayoutTest, ThreeButtonsFullWidthSixtyApartBelowTheMessage) {
    for (double w : kWidths) {
        SCOPED_TRACE(w);
        auto plain = laidOut<QVMessageCellLayout>(message("Choose one", false), w);
        auto l = laidOut<QVActionCellLayout>(action("Choose one", 3), w);
        ASSERT_TRUE(l && plain);
        ASSERT_EQ(l->buttonsLayouts.size(), 3u);
        // The same text laid out as a plain message gives the height the buttons start from, so
        // this test does not depend on how the text is measured.
        const double top = plain->height() + 16;
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(l->buttonsLayouts[i].frame, (ui::Rect{13, top + 60.0 * static_cast<double>(i), w - 26, 64}));
        // The last button ends 16 + 120 + 64 = 200 below the message and the row ends at 201, one
        // point lower.
        EXPECT_EQ(l->height(), plain->height() + 16 + 3 * 60 + 5);
        EXPECT_EQ(l->buttonWidth, w - 26);
        if (w == 375) {
            EXPECT_EQ(l->buttonWidth, 349);
        }
    }
    auto taken = action("Choose one", 3);
    // The event keeps its three buttons; switching their display off is enough to bring the row
    // back to the height of the plain message.
    taken->setDisplaysButtons(false);
    auto l = laidOut<QVActionCellLayout>(taken, 375);
    EXPECT_TRUE(l->buttonsLayouts.empty());
    EXPECT_EQ(l->height(), laidOut<QVMessageCellLayout>(message("Choose one", false), 375)->height());
}

TEST_F(RowLayoutTest, MediaItemsOnTheRightMarginTenApart) {
    auto row = message<QVOrphanImageEvent>("", false);
    row->images = {media({300, 400}), media({400, 300})};
    auto l = laidOut<QVImageCellLayout>(row, 375);
    ASSERT_TRUE(l);
    ASSERT_EQ(l->imageLayouts.size(), 2u);
    const auto& a = l->imageLayouts[0]->frame;
    const auto& b = l->imageLayouts[1]->frame;
    // The longer side is 0.7 of the row width, 375 * 0.7 = 262.5, and the other keeps the
    // preview's proportions: 262.5 * 300 / 400 = 196.875.
    EXPECT_NEAR(a.width(), 196.875, 1e-4);
    EXPECT_NEAR(a.height(), 262.5, 1e-4);
    EXPECT_NEAR(b.width(), 262.5, 1e-4);
    EXPECT_NEAR(b.height(), 196.875, 1e-4);
    // The row is not outgoing, yet its items still end at the right margin.
    EXPECT_NEAR(a.maxX(), 375 - M.right, 1e-9);
    EXPECT_NEAR(b.maxX(), 375 - M.right, 1e-9);
    EXPECT_NEAR(b.origin.y - a.maxY(), 10, 1e-9);
    EXPECT_NEAR(l->height(), b.maxY() + M.bottom, 1e-9);
}

// No preview, or a preview with a zero side, gives a square item instead of NaN frames.
TEST_F(RowLayoutTest, MediaItemWithoutMeasurablePreviewIsSquare) {
    auto row = message<QVOrphanImageEvent>("", false);
    row->images = {media({0, 0}), media({0, 0})};
    // media() leaves out the preview for a zero size, so the first item has none, while this one
    // gets a preview that exists but measures nothing.
    row->images[1]->preview = ui::Image::solid(ui::Color::redColor(), {1, 1}).scaledTo({0, 0});
    auto l = laidOut<QVImageCellLayout>(row, 320);
    for (const auto& item : l->imageLayouts) {
        // The square's side is three quarters of the usual longer side: 320 * 0.7 * 0.75 = 168.
        EXPECT_NEAR(item->frame.width(), 320 * 0.7 * 0.75, 1e-4);
        EXPECT_EQ(item->frame.width(), item->frame.height());
    }
    EXPECT_TRUE(std::isfinite(l->height()));
}

TEST_F(RowLayoutTest, WidthChangeRecalculatesAndStyleChangeKeepsGeometry) {
    auto l = laidOut<QVMessageCellLayout>(message(std::string(40, 'a') + " " + std::string(40, 'b'), true), 320);
    const auto narrow = l->bubbleViewFrame;
    // Setting the width is followed by a new calculation; the frames are read only after both.
    l->setWidth(414);
    l->calculateLayout();
    EXPECT_NE(l->bubbleViewFrame, narrow);
    const auto wide = l->bubbleViewFrame;
    const auto oldBubble = l->bubbleImage;
    {
        ui::ScopedTraitCollection dark({ui::InterfaceStyle::Dark, 2});
        // The shared images have to be made again under the dark traits before the layout is told
        // of the change, so that it finds the new ones to pick up.
        QVMessageCellLayout::cacheStaticImages();
        l->userInterfaceStyleDidChange();
    }
    EXPECT_EQ(l->bubbleViewFrame, wide);
    EXPECT_FALSE(l->bubbleImage.isSameAs(oldBubble));
    // The dark traits ended with the block above, so this brings the shared images back to the
    // surrounding style for the tests that follow.
    QVMessageCellLayout::cacheStaticImages();
}

TEST_F(RowLayoutTest, LinksOpenOnlyForWebSchemes) {
    struct Case {
        std::string url;
        bool opens;
    };
    // The scheme is matched without regard to case, and a web scheme alone is not enough:
    // "http:example" lacks the slashes and host and is refused.
    const Case cases[] = {{"https://example.org/terms", true},
                          {"HTTP://example.org", true},
                          {"file:///etc/passwd", false},
                          {"data:text/html,<b>x</b>", false},
                          {"myapp://open", false},
                          {"javascript:alert(1)", false},
                          {"http:example", false},
                          {"", false}};
    std::vector<std::string> opened;
    QVRowActions::setWebViewOpener([&](const std::string& url, const std::string&) { opened.push_back(url); });
    for (const auto& c : cases) EXPECT_EQ(QVRowActions::openWebView(c.url, "t"), c.opens) << c.url;
    // The opener refers to the local list, so it must not stay installed after this test returns.
    QVRowActions::setWebViewOpener(nullptr);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://example.org/terms", "HTTP://example.org"}));
}

// Server HTML never makes the reader load anything; the text still shows.
TEST_F(RowLayoutTest, ServerHtmlLoadsNoResources) {
    auto l = laidOut<QVMessageCellLayout>(message("<img src=\"file:///etc/hostname\">Hi <b>there</b>", false), 375);
    ASSERT_TRUE(l->attributedText);
    // The image element adds no characters and the bold tags are dropped, which leaves the eight
    // characters of "Hi there".
    EXPECT_EQ(l->attributedText->text(), "Hi there");
}

}  // namespace

// The retry panel's two fit-to-height layouts and its defaults, on a host screen without plug-in.
#include "sdk/liveness/QVLiveness3DRetryView.h"
#include "sdk/liveness/QVLiveness3DVC.h"

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/testing/UiTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The panel is measured without a window. Tests pick a layout through the sample: a picture gives
// the two-column comparison, a null image the general layout with stacked pictures.
class RetryPanel : public testing::Test {
protected:
    void SetUp() override {
        host_ = QVLiveness3DVC::controllerWithDelegate({});
        panel_ = std::make_shared<QVLiveness3DRetryView>(host_);
    }
    // layoutSubviews is called directly, so the frames are final on return and no run loop turn is
    // needed.
    void layout(double w, double h) {
        panel_->setFrame({0, 0, w, h});
        panel_->layoutSubviews();
    }
    // The height the content may fill: from below the close button's band down to the retry
    // button, less two spacings. It is read from the button's frame, so it is valid only after
    // layout().
    double area() const { return panel_->retryButton()->frame().minY() - 2 * vSpacing - (closeSide + vSpacing / 2); }
    // Adds up the sample layout from top to bottom: title, 15, brief, 15, picture, 10, the taller
    // caption, 15, hint. The captions stand side by side, so only the taller one counts.
    double neededSample() const {
        const double hC = std::max(panel_->imageLabel1()->frame().height(), panel_->imageLabel2()->frame().height());
        return panel_->titleLabel()->frame().height() + 15 + panel_->briefLabel()->frame().height() + 15 +
               panel_->imageView1()->frame().height() + 10 + hC + 15 + panel_->hintLabel()->frame().height();
    }
    // Declared first so that it is destroyed last and outlives the host and the panel.
    dispatch::TestRunLoop loop_;
    std::shared_ptr<QVLiveness3DVC> host_;
    std::shared_ptr<QVLiveness3DRetryView> panel_;
};

TEST_F(RetryPanel, SampleOfThreeByFour_FillsColumnsCentred) {
    panel_->configureForReason(0, ui::Image::solid(ui::Color::redColor(), {30, 40}));
    layout(320, 900);
    // 54 is three times the margin of 18: left, middle and right. At 320 wide each column is 133,
    // so a 3:4 picture is about 177.3 high and the centres lie at 84.5 and 235.5.
    const double column = (320 - 54) / 2.0;
    const auto a = panel_->imageView1()->frame();
    const auto b = panel_->imageView2()->frame();
    EXPECT_DOUBLE_EQ(a.width(), column);
    EXPECT_NEAR(a.height(), column / 0.75, 1e-9);
    EXPECT_DOUBLE_EQ(a.midX(), 18 + column / 2);
    EXPECT_DOUBLE_EQ(b.midX(), 320 - (18 + column / 2));
    EXPECT_DOUBLE_EQ(a.midY(), b.midY());
    EXPECT_EQ(panel_->imageLabel1()->text(), "Your ZoOm");
    EXPECT_EQ(panel_->imageLabel2()->text(), "Ideal ZoOm");
    // Plenty of room: moved down by no more than the cap.
    EXPECT_DOUBLE_EQ(panel_->titleLabel()->frame().minY(), closeSide + vSpacing / 2 + maxTopShift);
}

TEST_F(RetryPanel, NoPictureWithARatio_UsesNineBySixteen) {
    panel_->configureForReason(0, ui::Image::solid(ui::Color::redColor(), {30, 40}));
    // Neither view has a picture.
    panel_->imageView1()->setImage({});
    // The pictures are cleared after configureForReason, so the two-column layout stays chosen
    // while no ratio can be read. The 133 wide column then gives a height of 133 / 0.5625, about
    // 236.4.
    panel_->imageView2()->setImage({});
    layout(320, 900);
    const double column = (320 - 54) / 2.0;
    EXPECT_NEAR(panel_->imageView1()->frame().height(), column / 0.5625, 1e-9);
    EXPECT_DOUBLE_EQ(panel_->imageView1()->frame().width(), column);
}

TEST_F(RetryPanel, SampleTooTall_PicturesAbsorbOverflow) {
    panel_->configureForReason(0, ui::Image::solid(ui::Color::redColor(), {30, 40}));
    layout(320, 420);
    // When space runs out, the pictures give up just enough height for the stack to fill the area
    // exactly. Their width follows at 0.75 of the height, and with nothing left over the title
    // stays at the top.
    EXPECT_NEAR(neededSample(), area(), 1e-6);
    EXPECT_NEAR(panel_->imageView1()->frame().width(), 0.75 * panel_->imageView1()->frame().height(), 1e-9);
    EXPECT_DOUBLE_EQ(panel_->titleLabel()->frame().minY(), closeSide + vSpacing / 2);
}

// At a height of 200 even pictures of no height would not be enough, so the captions and the brief
// go as well. The title and the hint must survive, as they tell the user what to do.
TEST_F(RetryPanel, TooShortForPictures_CollapsesPicturesCaptionsAndBrief) {
    panel_->configureForReason(0, ui::Image::solid(ui::Color::redColor(), {30, 40}));
    layout(320, 200);
    for (auto* v :
         {static_cast<ui::View*>(panel_->imageView1().get()), static_cast<ui::View*>(panel_->imageView2().get()),
          static_cast<ui::View*>(panel_->imageLabel1().get()), static_cast<ui::View*>(panel_->imageLabel2().get()),
          static_cast<ui::View*>(panel_->briefLabel().get())})
        EXPECT_EQ(v->frame().height(), 0) << v->className();
    EXPECT_GT(panel_->titleLabel()->frame().height(), 0);
    EXPECT_GT(panel_->hintLabel()->frame().height(), 0);
}

TEST_F(RetryPanel, NarrowPanel_HasNoNaNOrNegativeSizes) {
    for (const auto& sample : {ui::Image::solid(ui::Color::redColor(), {30, 40}), ui::Image{}}) {
        panel_->configureForReason(2, sample);
        // All three widths are below the 54 taken up by margins, so a plain column formula would
        // go negative: 53 gives -0.5 and 0 gives -27. The outer loop repeats this for both
        // layouts.
        for (const double w : {0.0, 20.0, 53.0}) {
            layout(w, 100);
            for (const auto& v : panel_->subviews()) {
                const auto f = v->frame();
                EXPECT_TRUE(std::isfinite(f.minX()) && std::isfinite(f.minY()) && std::isfinite(f.width()) &&
                            std::isfinite(f.height()))
                    << v->className() << " at width " << w;
                EXPECT_GE(f.height(), 0) << v->className();
                EXPECT_GE(f.width(), 0) << v->className();
            }
        }
    }
}

TEST_F(RetryPanel, GeneralLayout_HintGapOnlyForFaceAngle) {
    struct Case {
        int reason;
        double gap;
        const char* hint;
    };
    // These are the codes that zoomRetryReasonFromFeedbackSuggestion returns. 0 and 4 share a
    // hint, as do 1 and 3, and only 2 puts a gap of 15 above it.
    const Case cases[] = {{0, 0, "\u2022 Check Lighting and Camera Position"},
                          {1, 0, "\u2022 Light Face Evenly"},
                          {2, 15, "\u2022 Raise Camera Up To Eye Level"},
                          {3, 0, "\u2022 Light Face Evenly"},
                          {4, 0, "\u2022 Check Lighting and Camera Position"}};
    for (const auto& c : cases) {
        // The null sample selects the general layout. There the second picture starts where the
        // first ends and the captions are empty.
        panel_->configureForReason(c.reason, {});
        layout(320, 900);
        EXPECT_EQ(panel_->hintLabel()->text(), c.hint) << c.reason;
        EXPECT_DOUBLE_EQ(panel_->imageView1()->frame().height(), hintImageHeight);
        EXPECT_DOUBLE_EQ(panel_->imageView2()->frame().minY(), panel_->imageView1()->frame().maxY());
        EXPECT_DOUBLE_EQ(panel_->hintLabel()->frame().minY() - panel_->imageView2()->frame().maxY(), c.gap) << c.reason;
        EXPECT_EQ(panel_->imageLabel1()->text(), "");
    }
}

// Checks the downward shift in three states: capped, half of the free space, and none.
TEST_F(RetryPanel, GeneralLayout_ShiftIsHalfTheFreeSpaceUpToTheCap) {
    panel_->configureForReason(1, {});
    layout(320, 900);
    const double top = closeSide + vSpacing / 2;
    EXPECT_DOUBLE_EQ(panel_->titleLabel()->frame().minY(), top + maxTopShift);
    // Find a height that leaves less than twice the cap free: the shift is half of it.
    const double needed = panel_->hintLabel()->frame().maxY() - panel_->titleLabel()->frame().minY();
    // Adds back everything the layout takes off the height, plus 10. That leaves exactly 10 free,
    // so the title must move down by 5.
    const double h = needed + 10 + (closeSide + vSpacing / 2) + 2 * vSpacing + buttonHeight + buttonPadding;
    layout(320, h);
    EXPECT_NEAR(panel_->titleLabel()->frame().minY(), top + 5, 1e-9);
    // Too short: pictures shrink, no shift.
    layout(320, 420);
    EXPECT_LT(panel_->imageView1()->frame().height(), hintImageHeight);
    EXPECT_DOUBLE_EQ(panel_->titleLabel()->frame().minY(), top);
}

TEST_F(RetryPanel, FixedFrames_AndDefaultsWithoutTheme) {
    // configureForReason is not called here, so the texts and colours below are those the panel is
    // built with.
    layout(300, 500);
    EXPECT_EQ(panel_->closeButton()->frame(), (ui::Rect{0, 0, closeSide, closeSide}));
    // The button is tied to the bottom edge: 500 - 52 - 18 puts its top at 430, and the two
    // margins of 18 leave it 264 wide.
    EXPECT_EQ(panel_->retryButton()->frame(), (ui::Rect{18, 500 - 52 - 18, 300 - 36, 52}));
    EXPECT_EQ(panel_->bgLayer()->frame(), panel_->layer()->bounds());
    EXPECT_EQ(panel_->titleLabel()->text(), "Let\u2019s try that again");
    EXPECT_EQ(panel_->titleLabel()->textColor(), ui::Color::whiteColor());
    EXPECT_EQ(panel_->hintLabel()->textColor(), ui::Color::whiteColor());
    EXPECT_EQ(panel_->retryButton()->title(ui::StateNormal), "TRY AGAIN");
    EXPECT_EQ(panel_->retryButton()->titleColor(ui::StateNormal), ui::Color::whiteColor());
    EXPECT_EQ(panel_->retryButton()->titleColor(ui::StateHighlighted), ui::Color::grayColor());
    EXPECT_EQ(panel_->retryButton()->layer()->borderColor(), ui::Color::whiteColor());
}

TEST_F(RetryPanel, Animate_PulsesTheRetryButtonOnce) {
    panel_->animate();
    // The animation is looked up by its key, so renaming the key in the panel breaks this test
    // even if the pulse looks the same.
    auto pulse = panel_->retryButton()->layer()->animation("pay_attention");
    ASSERT_TRUE(pulse);
    EXPECT_EQ(pulse->keyPath, "transform.scale");
    // Reversing brings the scale back to where it began, so the button does not jump when the
    // pulse ends.
    EXPECT_TRUE(pulse->autoreverses);
    EXPECT_DOUBLE_EQ(pulse->duration, 0.25);
}

}  // namespace

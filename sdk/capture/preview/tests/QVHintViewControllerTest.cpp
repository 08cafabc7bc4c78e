/*
 * Checks the hint screen inside a real window, and the bottom button on its own. The window test
 * drains the run loop and forces a layout before it reads frames, while the button tests set a
 * frame and read the result directly. The screenshot written here is for looking at; no reference
 * is compared.
 */
#include <gtest/gtest.h>

#include "sdk/capture/preview/testing/CaptureScreenshot.h"

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/capture/preview/QVBottomButton.h"
#include "sdk/capture/preview/QVHintViewController.h"

#include <filesystem>

namespace {

struct CountingDelegate : QVHintViewControllerDelegate {
    int done = 0;
    void hintVcDone() override { ++done; }
};

TEST(QVHintViewController, OrientationAnswersFollowTheStep) {
    struct Case {
        long orientation;
        unsigned supported;
        long preferred;
    };
    // The masks are bit sets by orientation number: 2 is 1 << 1, and 24 is (1 << 3) | (1 << 4). So
    // steps 1 and 2 both answer portrait, and 3 and 4 both allow either landscape but prefer 3.
    const Case cases[] = {{1, 2u, 1}, {2, 2u, 1}, {3, 24u, 3}, {4, 24u, 3}};
    for (const auto& c : cases) {
        const QVHintViewController hint(ui::Image{}, "text", c.orientation);
        EXPECT_EQ(hint.supportedInterfaceOrientations(), c.supported) << c.orientation;
        EXPECT_EQ(hint.preferredInterfaceOrientationForPresentation(), c.preferred) << c.orientation;
        EXPECT_FALSE(hint.shouldAutorotate());
    }
}

TEST(QVHintViewController, ContinueTellsTheDelegateAndTextSitsBelowAnEmptyPicture) {
    dispatch::TestRunLoop loop;
    ui::Window window(ui::DeviceProfile::phone8());
    auto hint = std::make_shared<QVHintViewController>(ui::Image{}, "Turn the document over", 1);
    auto delegate = std::make_shared<CountingDelegate>();
    hint->setDelegate(delegate);
    window.setRootViewController(hint);
    window.makeKeyAndVisible();
    loop.runUntilIdle();
    window.layoutIfNeeded();

    // A null picture takes up no height, so the text moves up to y 42 instead of leaving a gap.
    EXPECT_EQ(hint->imageView()->frame().size.height, 0);
    EXPECT_EQ(hint->textLabel()->frame().origin.y, 42);
    EXPECT_EQ(hint->doneButton()->currentTitle(), "instruction_next_button");  // no session: the key
    const auto button = hint->doneButton()->frame();
    EXPECT_EQ(button.origin.x, 0);
    EXPECT_EQ(button.size.width, 375);
    // The button's lower edge meets the bottom of the 667-point window.
    EXPECT_DOUBLE_EQ(button.origin.y + button.size.height, 667);

    hint->doneButton()->sendActions(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(delegate->done, 1);
    ASSERT_TRUE(window.snapshot(1).writePng(captureScreenshotPath("hint-portrait")));
}

TEST(QVBottomButton, DisablingVeilsItAndEnablingRestoresTheTitleColour) {
    QVBottomButton button;
    button.setFrame({{0, 0}, {200, 50}});
    const ui::Color original = ui::Color::rgba(0.1, 0.2, 0.9);
    button.setTitleColor(original);
    button.setEnabled(false);
    ASSERT_TRUE(button.coverView());
    EXPECT_EQ(button.subviews().back(), button.coverView());
    EXPECT_EQ(button.coverView()->frame().size.width, 200);
    // The qualified call reads the colour held by the base class, which is the one the veil
    // alters.
    EXPECT_NE(button.Button::titleColor(ui::StateNormal), original);
    EXPECT_TRUE(button.isEnabled());  // the control keeps taking touches; the veil covers it
    // Disabling a second time must not save the veiled colour as the original, or enabling would
    // bring back the wrong one.
    button.setEnabled(false);
    button.setEnabled(true);
    EXPECT_EQ(button.coverView()->superview(), nullptr);
    EXPECT_EQ(button.Button::titleColor(ui::StateNormal), original);
}

TEST(QVBottomButton, IconStandsAtTheRightEnd) {
    QVBottomButton button;
    button.setImage(ui::Image::solid(ui::Color::blackColor(), {20, 20}));
    button.setFrame({{0, 0}, {300, 50}});
    button.layoutSubviews();
    // 300 wide less the 20-point icon and a 15-point margin gives 265; the top inset of 15 is (50
    // - 20) / 2.
    EXPECT_EQ(button.imageEdgeInsets().left, 265);
    EXPECT_EQ(button.titleEdgeInsets().right, 20);
    EXPECT_EQ(button.contentEdgeInsets().top, 15);
}

}  // namespace

/*
 * Drives the preview screen through a real navigation stack and checks its zoom, titles, upload
 * state, buttons and debug aids. The fixture's show() builds the stack, lets queued work finish
 * and lays the window out, so tests read settled frames. Tests then call the controller or fire
 * its controls, and move the loop's clock on where a change takes time. What reaches the delegate
 * is counted rather than acted on.
 */
#include <gtest/gtest.h>

#include "sdk/capture/preview/testing/CaptureScreenshot.h"

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/StackView.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/capture/preview/QVBottomButton.h"
#include "sdk/capture/preview/QVPreviewPhotoViewController.h"
#include "sdk/core/upload/QVMediaAttachment.h"

#include <cstdlib>
#include <filesystem>

using namespace std::chrono_literals;

namespace {

// Counts the calls, so a test can tell one accept from two. Clearing cancels makes it a delegate
// that cannot stop an upload.
struct CountingPreviewDelegate : QVPreviewPhotoViewControllerDelegate {
    int accepted = 0;
    int cancelled = 0;
    bool cancels = true;
    void acceptPhoto(std::shared_ptr<QVMediaAttachment>) override { ++accepted; }
    void cancelUpload() override { ++cancelled; }
    bool canCancelUpload() const override { return cancels; }
};

// The picture goes through JPEG data, so the attachment is built from encoded bytes and the
// preview has to decode them.
std::shared_ptr<QVMediaAttachment> photoOf(ui::Size size, ui::Color color = ui::Color::rgba(0.3, 0.5, 0.7)) {
    return QVMediaAttachment::attachWithDataImage(ui::Image::solid(color, size).jpegData(80));
}

// Owns everything a preview needs to be on screen. Each show() replaces the controllers but keeps
// the window, the loop and the delegate, so the delegate's counts run on across several previews
// in one test.
class PreviewTest : public ::testing::Test {
protected:
    // Taking the root away and then draining the loop lets work still queued by the screens run
    // while the window and the loop exist.
    void TearDown() override {
        window_.setRootViewController(nullptr);
        loop_.runUntilIdle();
    }
    // Puts the preview above an empty screen, so that a retake has something to go back to. The
    // delegate is set before the push, so it is already there when the view loads. The push is not
    // animated, and the loop is drained before the layout so that frames are final on return.
    std::shared_ptr<QVPreviewPhotoViewController> show(std::shared_ptr<QVMediaAttachment> attachment,
                                                       long orientation = 1) {
        preview_ = std::make_shared<QVPreviewPhotoViewController>(std::move(attachment), orientation);
        preview_->setDelegate(delegate_);
        below_ = std::make_shared<ui::ViewController>();
        navigation_ = std::make_shared<ui::NavigationController>(below_);
        window_.setRootViewController(navigation_);
        window_.makeKeyAndVisible();
        navigation_->pushViewController(preview_, false);
        loop_.runUntilIdle();
        window_.layoutIfNeeded();
        return preview_;
    }

    // Members are destroyed in reverse order, so the loop, declared first, outlives the window and
    // the controllers.
    dispatch::TestRunLoop loop_;
    ui::Window window_{ui::DeviceProfile::phone8()};
    std::shared_ptr<CountingPreviewDelegate> delegate_ = std::make_shared<CountingPreviewDelegate>();
    std::shared_ptr<ui::ViewController> below_;
    std::shared_ptr<ui::NavigationController> navigation_;
    std::shared_ptr<QVPreviewPhotoViewController> preview_;
};

TEST_F(PreviewTest, LargePhotoIsFittedWith18ToSpareAndCentred) {
    const auto preview = show(photoOf({4000, 3000}));
    const auto& scroll = preview->photoScrollView();
    ASSERT_TRUE(scroll);
    scroll->setFrame({{0, 0}, {375, 600}});
    preview->updateZoomScale();
    // The width decides the scale: (375 - 2 * 18) / 4000 = 0.08475, while the height would allow
    // (600 - 36) / 3000 = 0.188. The smaller one is taken, so the whole photo fits.
    EXPECT_NEAR(scroll->minimumZoomScale, 0.08475, 1e-9);
    EXPECT_NEAR(scroll->zoomScale(), 0.08475, 1e-9);
    EXPECT_GE(scroll->maximumZoomScale, scroll->minimumZoomScale);
    EXPECT_NEAR(scroll->contentSize().width, 339, 1e-6);
    EXPECT_NEAR(scroll->contentSize().height, 254.25, 1e-6);
    // At that scale the photo is 3000 * 0.08475 = 254.25 high, and half of the remaining 345.75
    // goes above and below it.
    EXPECT_NEAR(scroll->contentInset().top, 172.875, 1e-6);
    EXPECT_NEAR(scroll->contentInset().bottom, 172.875, 1e-6);
    EXPECT_NEAR(scroll->contentInset().left, 18, 1e-6);
    EXPECT_NEAR(scroll->contentInset().right, 18, 1e-6);
}

TEST_F(PreviewTest, OrientationAndKindDecideAnswersAndContent) {
    struct Case {
        long orientation;
        bool video;
        unsigned supported;
        long preferred;
    };
    // Orientation 0 asks for nothing in particular: mask 30 has bits 1 to 4 set, so each
    // orientation is allowed, and portrait is preferred.
    const Case cases[] = {{1, false, 2u, 1}, {3, false, 24u, 3}, {4, true, 24u, 3}, {0, true, 30u, 1}};
    for (const auto& c : cases) {
        auto attachment = photoOf({64, 48});
        // The address alone makes the attachment a video; no movie has to exist at that path. It
        // is set before show(), because the content is chosen when the view is built.
        if (c.video) attachment->setVideoUrl(std::filesystem::path("/nonexistent/movie.mp4"));
        const auto preview = show(attachment, c.orientation);
        EXPECT_EQ(preview->supportedInterfaceOrientations(), c.supported) << c.orientation;
        EXPECT_EQ(preview->preferredInterfaceOrientationForPresentation(), c.preferred) << c.orientation;
        EXPECT_EQ(preview->navigationItem().title, c.video ? "preview_video_title" : "preview_photo_title");
        EXPECT_TRUE(preview->navigationItem().hidesBackButton);
        EXPECT_EQ(static_cast<bool>(preview->photoScrollView()), !c.video) << c.orientation;
        EXPECT_EQ(static_cast<bool>(preview->playButtonView()), c.video) << c.orientation;
        if (c.video) {
            const ui::Rect frame = preview->photoImageView()->frame();
            EXPECT_EQ(frame.origin.x, 18);
            EXPECT_EQ(frame.size.width, 375 - 36);
            EXPECT_TRUE(preview->photoImageView()->isUserInteractionEnabled());
        }
    }
}

TEST_F(PreviewTest, ProgressBarGrowsWithTheUploadAndEmptiesAtZero) {
    const auto preview = show(photoOf({64, 48}));
    const double width = preview->view()->bounds().size.width;
    EXPECT_EQ(preview->progressBarView()->frame().size.width, 0);
    EXPECT_EQ(preview->progressBarView()->frame().size.height, 5);
    preview->setProgress(0.5f);
    // The width is read only after the clock has moved on, so that an animated change has reached
    // its end.
    loop_.advance(300ms);
    EXPECT_DOUBLE_EQ(preview->progressBarView()->frame().size.width, width / 2);
    preview->setProgress(0);
    loop_.advance(300ms);
    EXPECT_EQ(preview->progressBarView()->frame().size.width, 0);
}

TEST_F(PreviewTest, UploadingTwiceThenLeavingRestoresTheFirstTitle) {
    const auto preview = show(photoOf({64, 48}));
    preview->setupUploading(true);
    // The title is changed between the two calls to show that only the first call saves it. Saving
    // again would bring back this text at the end.
    preview->navigationItem().title = "changed meanwhile";
    preview->setupUploading(true);
    EXPECT_EQ(preview->navigationItem().title, "preview_uploading_title");
    ASSERT_EQ(preview->navigationItem().leftBarButtonItems.size(), 1u);
    EXPECT_EQ(preview->navigationItem().leftBarButtonItems[0]->title, "alert_cancel");
    EXPECT_NE(preview->acceptPhotoButton()->coverView()->superview(), nullptr);  // veiled
    preview->navigationItem().leftBarButtonItems[0]->trigger();
    EXPECT_EQ(delegate_->cancelled, 1);
    // Called directly, past the veiled button, so the refusal has to come from the controller
    // itself.
    preview->acceptPhotoButtonPressed();
    EXPECT_EQ(delegate_->accepted, 0);  // no accept while uploading

    preview->setupUploading(false);
    EXPECT_EQ(preview->navigationItem().title, "preview_photo_title");
    EXPECT_TRUE(preview->navigationItem().leftBarButtonItems.empty());
    // The saved title is static and so shared between previews; one left behind could turn up on a
    // later screen.
    EXPECT_FALSE(QVPreviewPhotoViewController::savedTitle());
    EXPECT_EQ(preview->acceptPhotoButton()->coverView()->superview(), nullptr);
}

// A delegate that cannot stop the upload gets no cancel button that would do nothing.
TEST_F(PreviewTest, UploadingOffersCancelOnlyWhenTheDelegateCanCancel) {
    delegate_->cancels = false;
    const auto preview = show(photoOf({64, 48}));
    preview->setupUploading(true);
    EXPECT_EQ(preview->navigationItem().title, "preview_uploading_title");
    EXPECT_TRUE(preview->navigationItem().leftBarButtonItems.empty());
    EXPECT_TRUE(preview->navigationItem().hidesBackButton) << "nor a back button";
    preview->setupUploading(false);
    EXPECT_EQ(preview->navigationItem().title, "preview_photo_title");
}

// The first accept or retake blocks further ones until the buttons are enabled again, so a double
// tap cannot send a photo twice.
TEST_F(PreviewTest, AcceptAndRetakeActOnceUntilEnabledAgain) {
    const auto preview = show(photoOf({64, 48}));
    preview->acceptPhotoButton()->sendActions(ui::ControlEvent::TouchUpInside);
    preview->acceptPhotoButton()->sendActions(ui::ControlEvent::TouchUpInside);
    EXPECT_EQ(delegate_->accepted, 1);
    preview->disableButtonsInteraction();
    loop_.runUntilIdle();
    EXPECT_DOUBLE_EQ(preview->buttonRow()->alpha(), 0.7);
    preview->enableButtonsInteraction();  // the upload failed: the applicant may accept again
    loop_.runUntilIdle();
    EXPECT_DOUBLE_EQ(preview->buttonRow()->alpha(), 1);
    preview->acceptPhotoButtonPressed();
    EXPECT_EQ(delegate_->accepted, 2);

    const auto again = show(photoOf({64, 48}));
    auto above = std::make_shared<ui::ViewController>();
    navigation_->pushViewController(above, false);
    again->retakePhotoButtonPressed();  // not on top: stays
    // The three are below_, the preview and the screen above it.
    EXPECT_EQ(navigation_->viewControllers().size(), 3u);
    navigation_->popViewController(false);
    loop_.runUntilIdle();
    again->retakePhotoButtonPressed();
    // The second call comes while the first may still be animating. Together they must take off
    // just the preview and leave below_ as the only controller.
    again->retakePhotoButtonPressed();
    loop_.advance(1s);
    ASSERT_EQ(navigation_->viewControllers().size(), 1u);
    EXPECT_EQ(navigation_->topViewController(), below_.get());
}

TEST_F(PreviewTest, DebugModeShowsTheEstimatesAndTogglesTheEdgeImage) {
    // The plain case runs first, then the debug case. The variable belongs to the whole process,
    // so it is cleared after the loop to keep it from later tests.
    for (const bool debug : {false, true}) {
        if (debug)
            ::setenv("debugPhotoScenario", "1", 1);
        else
            ::unsetenv("debugPhotoScenario");
        // Sharp edges: a white square on black.
        std::vector<std::uint8_t> bgra(120 * 90 * 4, 0);
        for (int y = 0; y < 90; ++y)
            for (int x = 0; x < 120; ++x) {
                const std::uint8_t v = (y >= 30 && y < 60 && x >= 40 && x < 80) ? 255 : 0;
                // The three colour bytes get the same value, giving black or white; the fourth
                // byte is alpha and stays opaque.
                for (int k = 0; k < 3; ++k) bgra[(y * 120 + x) * 4 + k] = v;
                bgra[(y * 120 + x) * 4 + 3] = 255;
            }
        const ui::Image picture = ui::Image::fromPixels(120, 90, 120 * 4, ui::PixelFormat::BGRA8, bgra);
        const auto preview = show(QVMediaAttachment::attachWithDataImage(picture.jpegData(95)));
        EXPECT_GT(preview->laplaceSharpness(), 0);  // measured either way
        EXPECT_GT(preview->cannySharpness(), 0);
        ASSERT_EQ(static_cast<bool>(preview->debugLabel()), debug);
        if (!debug) {
            EXPECT_TRUE(preview->photoImageView()->gestureRecognizers().empty());
            continue;
        }
        const std::string text = preview->debugLabel()->text();
        // rfind with position 0 can match only at the start, so this tests for a prefix. The
        // figures after it are left unchecked.
        EXPECT_EQ(text.rfind("Sharpness estimates:\n- laplace:\t", 0), 0u) << text;
        EXPECT_NE(text.find("\n- canny:\t"), std::string::npos);
        ASSERT_EQ(preview->photoImageView()->gestureRecognizers().size(), 1u);
        // The recogniser is fired by hand in place of a tap, after which the image view must show
        // a picture as wide as the edge image.
        preview->photoImageView()->gestureRecognizers()[0]->fire({1, 1});
        EXPECT_EQ(preview->photoImageView()->image().pixelWidth(), preview->bwImage().pixelWidth());
        EXPECT_FALSE(preview->bwImage().isNull());
    }
    ::unsetenv("debugPhotoScenario");
}

TEST_F(PreviewTest, Screenshot_UploadingWithTheBar) {
    // A document-like photo: a light card on a dark desk.
    std::vector<std::uint8_t> bgra(400 * 300 * 4);
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x) {
            const bool card = x > 40 && x < 360 && y > 50 && y < 250;
            // y / 12 cuts the card into bands 12 pixels high, and the even ones become text lines.
            // Rows 168 to 179 give 14 and are dark, rows 180 to 191 give 15 and stay light.
            const bool line = card && y > 150 && y < 240 && (y / 12) % 2 == 0 && x > 60 && x < 300;
            const std::uint8_t v = line ? 90 : card ? 235 : 45;
            std::uint8_t* p = &bgra[(y * 400 + x) * 4];
            p[0] = v;
            p[1] = v;
            // Byte 2 is red in BGRA, so the desk gets 60 there against 45 in blue and green, which
            // warms its tone.
            p[2] = static_cast<std::uint8_t>(card ? v : 60);
            p[3] = 255;
        }
    const auto picture = ui::Image::fromPixels(400, 300, 400 * 4, ui::PixelFormat::BGRA8, bgra);
    const auto preview = show(QVMediaAttachment::attachWithDataImage(picture.jpegData(90)));
    preview->setupUploading(true);
    preview->setProgress(0.6f);
    loop_.advance(300ms);
    window_.layoutIfNeeded();
    // The double-scale picture is written before the comparison, so it is there to look at when
    // the comparison fails.
    ASSERT_TRUE(window_.snapshot(2).writePng(captureScreenshotPath("preview-uploading")));
    // The bar at 60 % under the navigation bar, the uploading title, cancel and veiled buttons.
    EXPECT_LT(differenceFromReference(window_.snapshot(1), "preview-uploading"), 0.01)
        << "see " << captureScreenshotPath("preview-uploading");
}

}  // namespace

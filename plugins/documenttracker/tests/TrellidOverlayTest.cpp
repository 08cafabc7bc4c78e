// The detection overlay in the view tree: placement, colour, the fading outlines of mode 1, the
// morph of mode 0, and a screenshot of outlines drawn from generated camera frames.
#include "plugins/documenttracker/Controller/View/TrellidQuadrangleView.h"

#include "platform/av/VideoPreviewLayer.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Renderer.h"
#include "plugins/documenttracker/Controller/View/TrellidMorphLayer.h"
#include "plugins/documenttracker/Implementation/TrellidMatchResult.h"
#include "plugins/documenttracker/Implementation/TrellidQuadrangle.h"
#include "plugins/documenttracker/QVDocumentTracker.h"
#include "plugins/documenttracker/TrellidOrientation.h"
#include "plugins/documenttracker/TrellidSubviews.h"
#include "plugins/documenttracker/tests/TrackerFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace {

std::shared_ptr<ui::View> hostWithSubviews(int count) {
    auto host = std::make_shared<ui::View>(ui::Rect{0, 0, 375, 812});
    for (int i = 0; i < count; ++i) host->addSubview(std::make_shared<ui::View>(ui::Rect{0, 0, 10, 10}));
    return host;
}

std::filesystem::path screenshot(const std::string& name) {
    const auto dir = std::filesystem::path(QV_BINARY_DIR) / "screenshots" / "tracker";
    std::filesystem::create_directories(dir);
    return dir / (name + ".png");
}

TEST(TrellidSubviews, OverlayGoesAboveThePreviewAndFillsTheHost) {
    dispatch::TestRunLoop loop;
    for (const auto& [count, index] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 1}, std::pair{3, 1}}) {
        auto subviews = std::make_shared<TrellidSubviews>();
        auto host = hostWithSubviews(count);
        subviews->configurateQuadrangleViewWithView(host);
        ASSERT_EQ(host->subviews().size(), static_cast<std::size_t>(count + 1));
        EXPECT_EQ(host->subviews()[index], subviews->quadrangleView()) << count;
        EXPECT_EQ(subviews->quadrangleView()->frame().size.height, 812);
        EXPECT_EQ(subviews->quadrangleView()->mode(), 1u);
        subviews->configurateQuadrangleViewWithView(host);  // replaced, not added
        EXPECT_EQ(host->subviews().size(), static_cast<std::size_t>(count + 1));
    }
}

// The outline lies where the host's preview shows the frame: the preview's turn and gravity,
// whatever the frame's standing and the engine's turn.
TEST(TrellidSubviews, OutlineFollowsThePreviewLayerOverEveryFrameStanding) {
    dispatch::TestRunLoop loop;
    auto host = std::make_shared<ui::View>(ui::Rect{0, 0, 375, 812});
    auto preview = av::VideoPreviewLayer::create(nullptr);  // portrait, aspect fit
    preview->setFrame(host->bounds());
    host->layer()->insertSublayer(preview, 0);
    auto subviews = std::make_shared<TrellidSubviews>();
    subviews->configurateQuadrangleViewWithView(host);
    struct Case {
        const char* what;
        TrellidSubviews::FrameGeometry geometry;
        ui::Size engineFrame;  // what the engine read
        ui::Rect shown;        // where the preview shows the whole frame
    };
    const Case cases[] = {
        // A landscape photo shown upright, letterboxed: 375 wide, 210.9 high, centred.
        {"upright photo", {{1280, 720}, true, 0}, {1280, 720}, {0, 300.53, 375, 210.94}},
        // A phone's sensor held upright: turned by the preview and by the engine alike.
        {"sensor, portrait", {{1280, 720}, false, 1}, {720, 1280}, {0, 72.67, 375, 666.67}},
    };
    for (const auto& c : cases) {
        subviews->setFrameGeometry(c.geometry);
        const auto corners = TrellidQuadrangle::initWith({0, 0, c.engineFrame.width, c.engineFrame.height}, {});
        const auto mapped = subviews->quadrangleInPreview(corners);
        ASSERT_TRUE(mapped) << c.what;
        EXPECT_NEAR(mapped->getPointAtIndex(0).x, c.shown.minX(), 0.1) << c.what;
        EXPECT_NEAR(mapped->getPointAtIndex(0).y, c.shown.minY(), 0.1) << c.what;
        EXPECT_NEAR(mapped->getPointAtIndex(2).x, c.shown.maxX(), 0.1) << c.what;
        EXPECT_NEAR(mapped->getPointAtIndex(2).y, c.shown.maxY(), 0.1) << c.what;
    }
    // A phone held in landscape: the engine reads the sensor unturned, the preview turns it; the
    // frame's top-left corner shows at the preview's top right.
    subviews->setFrameGeometry({{1280, 720}, false, 0});
    const auto mapped = subviews->quadrangleInPreview(TrellidQuadrangle::initWith({0, 0, 1280, 720}, {}));
    ASSERT_TRUE(mapped);
    EXPECT_NEAR(mapped->getPointAtIndex(0).x, 375, 0.1);
    EXPECT_NEAR(mapped->getPointAtIndex(0).y, 72.67, 0.1);
    // A host view without a preview layer keeps the engine's own mapping.
    auto bare = std::make_shared<TrellidSubviews>();
    bare->configurateQuadrangleViewWithView(hostWithSubviews(1));
    bare->setFrameGeometry({{1280, 720}, true, 0});
    EXPECT_FALSE(bare->quadrangleInPreview(TrellidQuadrangle::initWith({0, 0, 1280, 720}, {})));
}

TEST(TrellidSubviews, ColourIsBlueUntilSet) {
    TrellidSubviews subviews;
    EXPECT_EQ(subviews.colorQuadrangle(), ui::Color::blueColor());
    subviews.setColorQuadrangle(ui::Color::redColor());
    EXPECT_EQ(subviews.colorQuadrangle(), ui::Color::redColor());
    subviews.setColorQuadrangle(std::nullopt);
    EXPECT_EQ(subviews.colorQuadrangle(), ui::Color::blueColor());
}

TEST(TrellidQuadrangleView, EachOutlineFadesOutWithinSevenTenthsOfASecond) {
    dispatch::TestRunLoop loop;
    TrellidQuadrangleView view;
    view.setFrame({0, 0, 375, 812});
    view.configureWithMode(1);
    view.animateQuadrangle(std::nullopt, ui::Color::redColor(), 1.5, 1, 0, 0, 1, {1920, 1080});
    loop.runUntilIdle();
    EXPECT_TRUE(view.layer()->sublayers().empty());  // nothing to draw, no failure

    const auto quad = TrellidQuadrangle::initWith({100, 200, 800, 500}, {});
    view.animateQuadrangle(quad, ui::Color::redColor(), 1.5, 1, 0, 0, 1, {1920, 1080});
    view.animateQuadrangle(quad, ui::Color::redColor(), 1.5, 1, 0, 0, 1, {1920, 1080});
    ASSERT_EQ(view.layer()->sublayers().size(), 2u);
    loop.runUntilIdle();
    const auto& layer = *view.layer()->sublayers()[0];
    const auto fade = layer.animation("opacity");
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->duration, static_cast<double>(0.7f));
    EXPECT_EQ(layer.opacity(), 0);
    EXPECT_NEAR(layer.presentation(ui::animationTimeNow()).opacity, 1, 1e-9);
    loop.advance(std::chrono::milliseconds(350));
    EXPECT_NEAR(view.layer()->sublayers()[0]->presentation(ui::animationTimeNow()).opacity, 0.5, 0.01);
    loop.advance(std::chrono::milliseconds(360));
    loop.runUntilIdle();
    EXPECT_TRUE(view.layer()->sublayers().empty());
}

TEST(TrellidQuadrangleView, ModeZeroMorphsOneLayerAndFlashesItsColour) {
    dispatch::TestRunLoop loop;
    TrellidQuadrangleView view;
    view.setFrame({0, 0, 375, 812});
    view.configureWithMode(0);
    const auto morph = view.animLayer();
    ASSERT_TRUE(morph);
    EXPECT_TRUE(morph->path().isEmpty());
    const auto quad = TrellidQuadrangle::initWith({0, 0, 1080, 1920}, {});
    view.animateQuadrangle(quad, ui::Color::redColor(), 1.5, 1, 0, 0, 1, {1920, 1080});
    EXPECT_EQ(view.layer()->sublayers().size(), 1u);
    loop.advance(std::chrono::milliseconds(50));
    EXPECT_NE(morph->presentationStrokeColor(ui::animationTimeNow()), ui::Color::rgba(1, 1, 0));  // flashing
    loop.advance(std::chrono::milliseconds(50));
    const auto shown = morph->presentationPath(ui::animationTimeNow());
    ASSERT_EQ(shown.elements().size(), 5u);
    EXPECT_NEAR(shown.elements()[2].p[0].x, 415.875, 1e-9);
    EXPECT_TRUE(morph->path().isEmpty());  // the model path never changes
    loop.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(morph->presentationStrokeColor(ui::animationTimeNow()), ui::Color::rgba(1, 1, 0));  // back to yellow
    EXPECT_EQ(morph->presentationPath(ui::animationTimeNow()).elements().size(), 5u);             // the path is held
}

// The tracker over a camera view: outlines of generated card frames appear over the preview, and
// the handler is called once.
TEST(TrackerOverlay, OutlinesOfGeneratedFramesAppearOverThePreview) {
    dispatch::TestRunLoop loop;
    TrellidOrientation::setDeviceOrientation(1);
    trackertest::DataZipFolder folder;
    folder.addMinimalArchive();
    auto tracker = QVDocumentTracker::create(folder.core());
    tracker->setColorQuadrangle(ui::Color::rgba(0.1, 0.9, 0.3));

    const auto card = trackertest::cardFrame();
    auto host = std::make_shared<ui::View>(ui::Rect{0, 0, 375, 812});
    host->setBackgroundColor(ui::Color::blackColor());
    auto preview = std::make_shared<ui::ImageView>(ui::Rect{0, 0, 375, 812});
    // The camera's landscape frame shown upright in the portrait screen, filling it.
    preview->setImage(
        tracker->imageFromSampleBuffer(trackertest::bufferOf(card)).withOrientation(ui::ImageOrientation::Right));
    preview->setContentMode(ui::ContentMode::ScaleAspectFill);
    preview->setClipsToBounds(true);
    host->addSubview(preview);
    auto shutter = std::make_shared<ui::View>(ui::Rect{157, 720, 60, 60});
    shutter->setBackgroundColor(ui::Color::whiteColor());
    host->addSubview(shutter);

    int calls = 0;
    tracker->setDocumentMasks({"document"});
    tracker->setupForSession(nullptr, host, [&](bool ok) { calls += ok ? 1 : 100; });
    tracker->startRecognition();
    const auto overlay = tracker->trellidSubviews()->quadrangleView();
    ASSERT_EQ(host->subviews()[1], overlay);

    auto frames = dispatch::SerialQueue::create("test.video-queue");
    for (int i = 0; i < 3; ++i) {
        bool done = false;
        frames->async([&] {
            tracker->captureOutput(trackertest::bufferOf(card));
            done = true;
        });
        ASSERT_TRUE(loop.runUntil([&] { return done; }));
    }
    loop.runUntilIdle();
    EXPECT_EQ(calls, 1);
    ASSERT_FALSE(overlay->layer()->sublayers().empty());
    const auto bounds = static_cast<const ui::ShapeLayer&>(*overlay->layer()->sublayers()[0]).path().boundingBox();
    // The card covers 60% of the frame's width, centred: its outline lies inside the view.
    EXPECT_GT(bounds.size.width, 100);
    EXPECT_GT(bounds.origin.x, 0);
    EXPECT_LT(bounds.maxX(), 375);

    ASSERT_TRUE(ui::render(*host).writePng(screenshot("overlay-outlines")));
    loop.advance(std::chrono::milliseconds(350));
    ASSERT_TRUE(ui::render(*host).writePng(screenshot("overlay-fading")));
    loop.advance(std::chrono::milliseconds(400));
    loop.runUntilIdle();
    EXPECT_TRUE(overlay->layer()->sublayers().empty());
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Image.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/host/DemoScene.h"
#include "platform/ui/testing/UiTestEnvironment.h"

namespace ui {
namespace {

// Renders the demo scene, writes it to the build folder for a person to look at, and compares it
// with the committed reference. QV_UPDATE_REFERENCE=1 rewrites the reference.
TEST(Screenshot, DemoSceneMatchesTheReference) {
    dispatch::TestRunLoop loop;
    auto window = std::make_shared<Window>(demoSceneProfile());
    buildDemoScene(*window);
    loop.runUntilIdle();
    const Image shot = window->snapshot(1);
    ASSERT_EQ(shot.pixelWidth(), 240);
    ASSERT_EQ(shot.pixelHeight(), 420);

    const std::filesystem::path outDir = std::filesystem::path(QV_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(outDir);
    ASSERT_TRUE(shot.writePng(outDir / "demo-scene.png"));

    const std::filesystem::path reference = std::filesystem::path(QV_TEST_DATA_DIR) / "demo-scene.png";
    if (std::getenv("QV_UPDATE_REFERENCE")) {
        ASSERT_TRUE(shot.writePng(reference));
    }
    const Image expected = Image::fromFile(reference);
    ASSERT_FALSE(expected.isNull()) << reference;
    // Glyph edges may differ slightly between font rasterisers; the layout may not.
    EXPECT_LT(imageDifference(shot, expected, 48), 0.01) << "see " << (outDir / "demo-scene.png");
}

}  // namespace
}  // namespace ui

// The plug-in as the main library meets it: its shared library loaded from a plug-in folder at
// run time, the entry class found by name and checked against the contract, and the shared
// tracker driven through the contract alone over a camera session fed by a generated scene.
#include "contracts/QVDocumentTrackerProtocol.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/Registry.h"
#include "platform/runtime/testing/PluginFolder.h"
#include "platform/ui/Color.h"
#include "platform/ui/Renderer.h"
#include "plugins/documenttracker/tests/CameraRig.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

const fs::path kPluginDir = QV_PLUGIN_DIR;

// A plug-in folder of its own; with the plug-in, its bundle folder ("data-zip") beside it.
class TrackerPlugin : public runtime::testing::PluginFolder {
protected:
    void installPlugin() { runtime::testing::PluginFolder::installPlugin(kPluginDir, "QuorvaneKYC_DocumentTracker"); }
};

TEST_F(TrackerPlugin, WithoutThePluginThereIsNoTracker) {
    runtime::PluginLoader::setDirectory(dir_);  // empty
    EXPECT_FALSE(runtime::classNamed(kQVDocumentTrackerClassName));
}

TEST_F(TrackerPlugin, LoadedByNameItTurnsCameraFramesIntoOnePhoto) {
    dispatch::TestRunLoop loop;
    installPlugin();
    const auto cls = runtime::classConformingTo<QVDocumentTrackerProtocolClass>(kQVDocumentTrackerClassName);
    ASSERT_TRUE(cls);
    const auto tracker = cls->sharedInstance();
    ASSERT_TRUE(tracker);
    EXPECT_EQ(cls->sharedInstance(), tracker);
    tracker->setColorQuadrangle(ui::Color::greenColor());

    // One document step in the host's order.
    trackertest::CameraRig rig;
    int calls = 0;
    std::optional<std::vector<std::uint8_t>> photo;
    tracker->setDocumentMasks({"document"});
    ASSERT_TRUE(tracker->canRecognizeAnyDocument());
    tracker->setupForSession(rig.session, rig.screen, [&](bool ok) {
        ++calls;
        if (ok) rig.takePhoto(photo);
    });
    tracker->startRecognition();
    ASSERT_EQ(rig.screen->subviews().size(), 1u);
    const auto overlay = rig.screen->subviews()[0];
    EXPECT_EQ(overlay->className(), "TrellidQuadrangleView");

    for (int frames = 0; calls == 0 && frames < 40; ++frames) {
        ASSERT_TRUE(rig.session->pumpFrame());
        ASSERT_TRUE(loop.runUntilIdle());
    }
    ASSERT_EQ(calls, 1);
    ASSERT_FALSE(overlay->layer()->sublayers().empty());
    ASSERT_TRUE(ui::render(*rig.screen).writePng(trackertest::screenshotPath("plugin-camera-outlines")));
    ASSERT_TRUE(loop.waitUntil([&] { return photo.has_value(); }));
    EXPECT_FALSE(photo->empty());

    // The end of the step.
    tracker->setDocumentMasks({});
    tracker->stopRecognition();
    EXPECT_FALSE(tracker->canRecognizeAnyDocument());
    rig.session->pumpFrame();
    ASSERT_TRUE(loop.runUntilIdle());
    EXPECT_EQ(calls, 1);
}

}  // namespace

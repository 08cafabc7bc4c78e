// The face tracker as the main library meets it: its plug-in loaded from a folder at run time (the
// build's, or the one QV_PLUGIN_DIR names, e.g. an installed lib/plugins), "TrackingImpl" found by
// name and checked against the contract, and a face followed through the contract alone.
#include "contracts/QVFaceTrackerImplProtocol.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/facescan/FaceAnalyzer.h"
#include "platform/foundation/Environment.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/Registry.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

namespace fs = std::filesystem;

namespace {

constexpr const char* kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";

fs::path pluginFolder() {
    if (const auto dir = foundation::env::get("QV_PLUGIN_DIR"); dir && !dir->empty()) return *dir;
    return QV_FACE_TRACKER_PLUGIN_DIR;
}

class FaceTrackerPlugin : public testing::Test {
protected:
    void SetUp() override {
        if (!facescan::FaceAnalyzer::modelInstalled()) GTEST_SKIP() << "libdlib-data is not installed";
        ASSERT_TRUE(fs::exists(pluginFolder() / "libQuorvaneKYC_FaceTracker.so")) << pluginFolder();
        runtime::PluginLoader::setDirectory(pluginFolder());
    }
    void TearDown() override {
        av::DeviceRegistry::shared().removeAll();
        runtime::PluginLoader::setDirectory(std::nullopt);
    }
};

// Shared with the result callback: a result the tracker's queue is delivering while the test stops
// it may still arrive after the test (and its fixture) has ended.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int tracked = 0;
    std::size_t points = 0;
};

// Stands for a tracker the host registers itself (a scripted one).
class HostTracker final : public runtime::ClassOf<runtime::Object>, public QVFaceTrackerImplClass {
public:
    HostTracker() : ClassOf(kQVFaceTrackerClassName) {}
    std::shared_ptr<QVFaceTrackerImplProtocol> createInstance() const override { return nullptr; }
};

}  // namespace

TEST_F(FaceTrackerPlugin, LoadedByNameItFollowsTheFrontCamerasFace) {
    if (!fs::exists(kAstronaut)) GTEST_SKIP() << "python3-skimage is not installed";
    ASSERT_TRUE(av::DeviceRegistry::shared().addCamera(av::DevicePosition::Front,
                                                       std::string("portrait:") + kAstronaut + "@225,130,93"));
    const auto cls = runtime::classConformingTo<QVFaceTrackerImplClass>(kQVFaceTrackerClassName);
    ASSERT_TRUE(cls);
    const auto tracker = cls->createInstance();
    ASSERT_TRUE(tracker);

    const std::weak_ptr<QVFaceTrackerImplProtocol> weak = tracker;
    const auto seen = std::make_shared<Seen>();
    tracker->setOnResultAvailable([seen, weak](const av::FramePtr&, const nlohmann::json& result) {
        const auto self = weak.lock();
        std::lock_guard lock(seen->mutex);
        // Row 8 is the tracked flag.
        if (self && result.size() > 8 && result[8][1].get<double>() != 0)
            ++seen->tracked, seen->points = self->landmarks().size();
        seen->changed.notify_all();
    });
    tracker->start();
    {
        std::unique_lock lock(seen->mutex);
        seen->changed.wait_for(lock, std::chrono::seconds(60), [&] { return seen->tracked >= 3; });
    }
    tracker->stop();
    tracker->setOnResultAvailable({});
    std::lock_guard lock(seen->mutex);
    EXPECT_GE(seen->tracked, 3);
    EXPECT_EQ(seen->points, 68U);
}

TEST_F(FaceTrackerPlugin, ATrackerTheHostRegisteredFirstKeepsTheName) {
    runtime::Registry::shared().registerClass(std::make_shared<HostTracker>());
    const auto result = runtime::PluginLoader::loadDirectory(pluginFolder());
    const bool loadedNow = !result.loaded.empty();
    const auto cls = runtime::classNamed(kQVFaceTrackerClassName);
    runtime::Registry::shared().unregisterClass(kQVFaceTrackerClassName);
    if (!loadedNow) GTEST_SKIP() << "the plug-in was loaded earlier in this process";
    EXPECT_TRUE(std::dynamic_pointer_cast<HostTracker>(cls));
}

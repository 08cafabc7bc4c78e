#include "contracts/QVDocumentTrackerProtocol.h"
#include "contracts/QVZoomAdaptorProtocol.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/Registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

const fs::path kPlugin = fs::path(QV_TEST_PLUGIN_DIR) / "libqv_runtime_testplugin.so";

// A plug-in folder of its own per test: the test plug-in plus whatever the test adds.
class PluginFolder : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv-plugins-" + std::to_string(::getpid()) + "-" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        runtime::PluginLoader::setDirectory(std::nullopt);
        fs::remove_all(dir_);
    }
    fs::path dir_;
};

}  // namespace

TEST_F(PluginFolder, WithoutAPluginDirectoryTheLookupsAnswerNone) {
    // Plug-ins stay loaded: this holds for a process that has not loaded the test plug-in yet
    // (ctest runs each test in a process of its own).
    if (runtime::Registry::shared().find("QVTestDocumentTracker"))
        GTEST_SKIP() << "test plug-in loaded earlier in this process";
    runtime::PluginLoader::setDirectory(dir_ / "missing");
    EXPECT_FALSE(runtime::classNamed("QVTestDocumentTracker"));
    EXPECT_FALSE(runtime::classConformingTo<QVDocumentTrackerProtocolClass>(kQVDocumentTrackerClassName));
    EXPECT_FALSE(runtime::createInstance<QVZoomAdaptorProtocol>(kQVZoomAdaptorClassName));
    EXPECT_FALSE(runtime::classNamed("QVLiveness3DDummy"));
}

TEST_F(PluginFolder, TestPluginRegistersATrackerThatConformsAcrossTheBoundary) {
    ASSERT_TRUE(fs::exists(kPlugin)) << kPlugin;
    fs::copy_file(kPlugin, dir_ / kPlugin.filename());
    std::ofstream(dir_ / "README.txt") << "not a library";
    runtime::PluginLoader::setDirectory(dir_);

    const auto trackerClass = runtime::classConformingTo<QVDocumentTrackerProtocolClass>("QVTestDocumentTracker");
    ASSERT_TRUE(trackerClass);
    const auto tracker = trackerClass->sharedInstance();
    ASSERT_TRUE(tracker);
    EXPECT_EQ(trackerClass->sharedInstance(), tracker);  // one per process

    // Calls through the contract reach the plug-in's code.
    EXPECT_FALSE(tracker->canRecognizeAnyDocument());
    tracker->setDocumentMasks({"passport.*"});
    EXPECT_TRUE(tracker->canRecognizeAnyDocument());
    bool ended = false;
    tracker->setupForSession(nullptr, nullptr, [&](bool done) { ended = done; });
    tracker->startRecognition();
    EXPECT_TRUE(ended);

    // The instance made with create() conforms to the instance contract, not to another one.
    const auto instance = runtime::createInstance<QVDocumentTrackerProtocol>("QVTestDocumentTracker");
    ASSERT_TRUE(instance);
    EXPECT_NE(instance, tracker);
    EXPECT_FALSE(runtime::createInstance<QVZoomAdaptorProtocol>("QVTestDocumentTracker"));

    // A class that exists but implements no contract.
    EXPECT_TRUE(runtime::classNamed("QVTestPlainObject"));
    EXPECT_FALSE(runtime::createInstance<QVDocumentTrackerProtocol>("QVTestPlainObject"));
    EXPECT_FALSE(runtime::classConformingTo<QVDocumentTrackerProtocolClass>("QVTestPlainObject"));
}

TEST_F(PluginFolder, ABrokenLibraryIsReportedAndTheOthersStillLoad) {
    std::ofstream(dir_ / "libaaa_broken.so") << "garbage, not ELF";
    fs::copy_file(kPlugin, dir_ / kPlugin.filename());
    const auto result = runtime::PluginLoader::loadDirectory(dir_);
    ASSERT_EQ(result.failed.size(), 1u);
    EXPECT_EQ(result.failed[0].first.filename(), "libaaa_broken.so");
    ASSERT_EQ(result.loaded.size(), 1u);
    EXPECT_TRUE(runtime::Registry::shared().find("QVTestDocumentTracker"));
    // Loading again loads nothing new.
    EXPECT_TRUE(runtime::PluginLoader::loadDirectory(dir_).loaded.empty());
}

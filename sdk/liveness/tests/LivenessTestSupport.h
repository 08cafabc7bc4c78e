#pragma once
// Shared by the liveness tests: the plug-in folder and a recording owner of the screen.
#include "contracts/QVLiveness3DDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/runtime/testing/PluginFolder.h"

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace liveness_test {

// One plug-in folder for the binary: the adaptor is looked up once per process.
inline std::filesystem::path pluginFolder() {
    return runtime::testing::processPluginFolder(QV_PLUGIN_DIR, "QuorvaneKYC_Liveness3D");
}

// Records what the screen tells it; the upload answers with `upload` (completes at once by default).
struct Owner final : QVLiveness3DDelegate {
    std::vector<std::optional<foundation::Error>> completed;
    std::vector<std::optional<foundation::Error>> failedToInitialize;
    int uploads = 0;
    bool uploadOnMainThread = true;
    std::vector<std::shared_ptr<QVMediaAttachment>> photos;
    rx::Signal<rx::Unit> upload = rx::Signal<rx::Unit>::empty();
    rx::Signal<rx::Unit> liveness3DWantsToUploadPhotos(
        const std::shared_ptr<QVLiveness3DProtocol>&,
        const std::vector<std::shared_ptr<QVMediaAttachment>>& attachments) override {
        ++uploads;
        uploadOnMainThread = uploadOnMainThread && dispatch::isMainThread();
        photos = attachments;
        return upload;
    }
    void liveness3DDidComplete(const std::shared_ptr<QVLiveness3DProtocol>&,
                               const std::optional<foundation::Error>& error) override {
        completed.push_back(error);
    }
    void liveness3DDidFailToInitialize(const std::shared_ptr<QVLiveness3DProtocol>&,
                                       const std::optional<foundation::Error>& error) override {
        failedToInitialize.push_back(error);
    }
    std::size_t answers() const { return completed.size() + failedToInitialize.size(); }
};

}  // namespace liveness_test

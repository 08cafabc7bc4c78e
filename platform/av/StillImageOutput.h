#pragma once
// Still photos: a JPEG of the session's current frame, turned by the connection's orientation.
// Completions run on the capture thread, one capture at a time.
#include "platform/av/CaptureOutput.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace av {

class StillImageOutput final : public CaptureOutput {
public:
    using Completion = std::function<void(std::vector<std::uint8_t> jpeg, std::optional<foundation::Error> error)>;

    static std::shared_ptr<StillImageOutput> create() {
        return std::shared_ptr<StillImageOutput>(new StillImageOutput);
    }

    int jpegQuality() const { return quality_.load(); }
    void setJpegQuality(int quality) { quality_.store(quality); }
    bool isCapturingStillImage() const { return capturing_.load() > 0; }

    // Fails when the connection is not this output's, the session is not running, the camera
    // has a scripted capture error or gives no frame.
    void captureStillImageAsynchronously(const std::shared_ptr<CaptureConnection>& connection, Completion completion);

private:
    StillImageOutput() = default;
    std::atomic<int> quality_{90};
    std::atomic<int> capturing_{0};
};

}  // namespace av

#pragma once
// A document camera as the host builds it: a capture session over a generated document scene,
// a still output, and a portrait screen whose preview layer shows the session's frames. Frames
// come only when pumped (virtual time); the test's run loop must exist first.
#include "platform/av/CaptureSession.h"
#include "platform/av/StillImageOutput.h"
#include "platform/av/VideoPreviewLayer.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace trackertest {

struct CameraRig {
    std::shared_ptr<av::CaptureSession> session;
    std::shared_ptr<av::StillImageOutput> still = av::StillImageOutput::create();
    std::shared_ptr<ui::View> screen = std::make_shared<ui::View>(ui::Rect{0, 0, 375, 812});
    std::shared_ptr<av::VideoPreviewLayer> preview;

    explicit CameraRig(std::uint64_t seed = 3) {
        av::CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        const auto camera =
            av::CaptureDevice::camera("back", "Back Camera", av::DevicePosition::Back, [seed](foundation::Error*) {
                av::SyntheticSceneOptions options;
                options.seed = seed;
                return av::makeSyntheticDocumentSource(options);
            });
        session = av::CaptureSession::create();
        session->addInput(av::CaptureDeviceInput::create(camera));
        session->addOutput(still);
        screen->setBackgroundColor(ui::Color::blackColor());
        preview = av::VideoPreviewLayer::create(session);
        preview->setVideoGravity(av::VideoGravity::ResizeAspectFill);
        preview->setFrame(screen->bounds());
        screen->layer()->addSublayer(preview);
        session->startRunning();
    }

    // The photo the camera takes on its own once the tracker says so: a JPEG, posted to the main
    // queue as the camera screen gets it.
    void takePhoto(std::optional<std::vector<std::uint8_t>>& photo) {
        still->captureStillImageAsynchronously(
            still->connectionWithMediaType(av::MediaType::Video), [&photo](std::vector<std::uint8_t> jpeg, auto error) {
                dispatch::mainQueue()->async(
                    [&photo, jpeg = std::move(jpeg), error] { photo = error ? std::vector<std::uint8_t>{} : jpeg; });
            });
    }
};

inline std::filesystem::path screenshotPath(const std::string& name) {
    const auto dir = std::filesystem::path(QV_BINARY_DIR) / "screenshots" / "tracker";
    std::filesystem::create_directories(dir);
    return dir / (name + ".png");
}

}  // namespace trackertest

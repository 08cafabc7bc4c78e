#pragma once
// The selfie tests' data folder (the media cache's "temp" lives there) and synthetic front camera.
#include <gtest/gtest.h>

#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/foundation/FileLocations.h"

#include <unistd.h>

#include <filesystem>

namespace selfietest {

inline std::filesystem::path dataFolder() {
    static const auto dir = std::filesystem::temp_directory_path() / ("qv-selfie-" + std::to_string(::getpid()));
    return dir;
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override {
        std::filesystem::remove_all(dataFolder());
        std::filesystem::create_directories(dataFolder());
        foundation::FileLocations::setDataDirectory(dataFolder());
        av::CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
    }
    void TearDown() override { std::filesystem::remove_all(dataFolder()); }
};
inline ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

// The unique ids of the devices installFrontCamera() adds.
inline constexpr const char* kFrontCameraId = "front";
inline constexpr const char* kMicrophoneId = "microphone:tone:440";

// A front camera over the synthetic face (and a microphone), replacing every device.
inline void installFrontCamera(std::vector<av::FacePose> poses = {{0, 0}}) {
    auto& registry = av::DeviceRegistry::shared();
    registry.removeAll();
    registry.addDevice(
        av::CaptureDevice::camera("front", "Front", av::DevicePosition::Front, [poses](foundation::Error*) {
            return av::makeSyntheticFaceSource({.width = 360, .height = 640, .poses = poses});
        }));
    registry.addMicrophone("tone:440");
}

}  // namespace selfietest

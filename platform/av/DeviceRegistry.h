#pragma once
// The devices the platform offers. The host configures it (the demo from its options); with
// nothing configured it offers no camera, as a device without one would.
#include "platform/av/CaptureDevice.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace av {

class DeviceRegistry {
public:
    static DeviceRegistry& shared();

    void addDevice(std::shared_ptr<CaptureDevice> device);
    void removeDevice(const std::string& uniqueId);
    void removeAll();

    std::vector<std::shared_ptr<CaptureDevice>> devices() const;
    std::vector<std::shared_ptr<CaptureDevice>> devicesWithMediaType(MediaType type) const;
    // The first device of the type (and position, unless Unspecified), or none.
    std::shared_ptr<CaptureDevice> defaultDevice(MediaType type,
                                                 DevicePosition position = DevicePosition::Unspecified) const;

    // Adds a camera at `position` over the source described by `description` (see makeFrameSource). The
    // description is checked once here so a bad one fails at configuration, not at the first photo.
    std::shared_ptr<CaptureDevice> addCamera(DevicePosition position, std::string_view description,
                                             foundation::Error* error = nullptr);

    // Adds a microphone over the sound source described by `description` (see makeAudioSource),
    // checked once here.
    std::shared_ptr<CaptureDevice> addMicrophone(std::string_view description, foundation::Error* error = nullptr);

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<CaptureDevice>> devices_;
};

}  // namespace av

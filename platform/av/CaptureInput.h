#pragma once
// An input of a capture session over one device.
#include "platform/av/CaptureDevice.h"

#include <memory>

namespace av {

class CaptureDeviceInput {
public:
    // Fails (nullptr and `error`) with the device's scripted input error or when its source
    // cannot be opened.
    static std::shared_ptr<CaptureDeviceInput> create(const std::shared_ptr<CaptureDevice>& device,
                                                      foundation::Error* error = nullptr);

    const std::shared_ptr<CaptureDevice>& device() const { return device_; }
    // The camera's frames; none for a microphone. Pulled by the session's queue only.
    FrameSource* source() const { return source_.get(); }
    // The microphone's sound; none for a camera. Read by the movie output on the session's queue.
    AudioSource* audioSource() const { return audio_.get(); }

    CaptureDeviceInput(std::shared_ptr<CaptureDevice> device, std::unique_ptr<FrameSource> source,
                       std::unique_ptr<AudioSource> audio = nullptr);

private:
    std::shared_ptr<CaptureDevice> device_;
    std::unique_ptr<FrameSource> source_;
    std::unique_ptr<AudioSource> audio_;
};

}  // namespace av

/*
 * Builds a session input by opening the one source that fits its device's media type, and returns
 * null with an error if that is impossible.
 */
#include "platform/av/CaptureInput.h"

#include "platform/av/AVError.h"

namespace av {

CaptureDeviceInput::CaptureDeviceInput(std::shared_ptr<CaptureDevice> device, std::unique_ptr<FrameSource> source,
                                       std::unique_ptr<AudioSource> audio)
    : device_(std::move(device)), source_(std::move(source)), audio_(std::move(audio)) {}

std::shared_ptr<CaptureDeviceInput> CaptureDeviceInput::create(const std::shared_ptr<CaptureDevice>& device,
                                                               foundation::Error* error) {
    if (!device) {
        if (error) {
            *error = avError(kAVErrorDeviceNotConnected, "No capture device");
        }
        return nullptr;
    }
    // Works on a copy taken under the device's lock, and comes before opening so that a scripted
    // failure never touches the real source.
    if (const auto failures = device->scriptedFailures(); failures.input) {
        if (error) {
            *error = *failures.input;
        }
        return nullptr;
    }
    std::unique_ptr<FrameSource> source;
    std::unique_ptr<AudioSource> audio;
    // Exactly one of the two pointers is filled on success; callers tell a camera from a
    // microphone by which is non-null.
    if (device->mediaType() == MediaType::Video) {
        source = device->openSource(error);
        if (!source) {
            return nullptr;
        }
    } else {
        audio = device->openAudioSource(error);
        if (!audio) {
            return nullptr;
        }
    }
    return std::make_shared<CaptureDeviceInput>(device, std::move(source), std::move(audio));
}

}  // namespace av

/*
 * Models a camera or a microphone as an identity plus a factory that opens a new source on each
 * call. The static makers fill in only the factory that suits the media type, so opening the other
 * kind of source fails with an error. Flash mode, the configuration lock and the scripted failures
 * change during use and are guarded by mutex_; the identity and factories are read without it.
 */
#include "platform/av/CaptureDevice.h"

#include "platform/av/AVError.h"

namespace av {

CaptureDevice::CaptureDevice(std::string uniqueId, std::string name, MediaType type, DevicePosition position,
                             SourceFactory sources)
    : uniqueId_(std::move(uniqueId)),
      name_(std::move(name)),
      mediaType_(type),
      position_(position),
      sources_(std::move(sources)) {}

std::shared_ptr<CaptureDevice> CaptureDevice::camera(std::string uniqueId, std::string name, DevicePosition position,
                                                     SourceFactory sources) {
    return std::make_shared<CaptureDevice>(std::move(uniqueId), std::move(name), MediaType::Video, position,
                                           std::move(sources));
}

std::shared_ptr<CaptureDevice> CaptureDevice::microphone(std::string uniqueId, std::string name,
                                                         AudioSourceFactory sources) {
    // The null picture factory is what makes openSource() refuse a microphone.
    auto device = std::make_shared<CaptureDevice>(std::move(uniqueId), std::move(name), MediaType::Audio,
                                                  DevicePosition::Unspecified, nullptr);
    // Set before the device is handed out, so no other thread can be reading it yet.
    device->audioSources_ = std::move(sources);
    return device;
}

FlashMode CaptureDevice::flashMode() const {
    std::lock_guard lock(mutex_);
    return flashMode_;
}

bool CaptureDevice::setFlashMode(FlashMode mode) {
    std::lock_guard lock(mutex_);
    // Both conditions are checked under the same mutex as the write, so the configuration lock
    // cannot be released between check and change. hasFlash() takes no lock itself and is false
    // for microphones.
    if (!locked_ || !hasFlash()) {
        return false;
    }
    flashMode_ = mode;
    return true;
}

bool CaptureDevice::lockForConfiguration(foundation::Error* error) {
    std::lock_guard lock(mutex_);
    // A scripted failure leaves locked_ as it was.
    if (failures_.lock) {
        if (error) {
            *error = *failures_.lock;
        }
        return false;
    }
    // A flag and not a count: locking twice still needs only one unlock.
    locked_ = true;
    return true;
}

void CaptureDevice::unlockForConfiguration() {
    std::lock_guard lock(mutex_);
    locked_ = false;
}

bool CaptureDevice::isLockedForConfiguration() const {
    std::lock_guard lock(mutex_);
    return locked_;
}

void CaptureDevice::setScriptedFailures(ScriptedFailures failures) {
    std::lock_guard lock(mutex_);
    failures_ = std::move(failures);
}

CaptureDevice::ScriptedFailures CaptureDevice::scriptedFailures() const {
    std::lock_guard lock(mutex_);
    return failures_;
}

std::unique_ptr<FrameSource> CaptureDevice::openSource(foundation::Error* error) const {
    if (!sources_) {
        if (error) {
            *error = avError(kAVErrorInvalidSourceMedia, name_ + " delivers no pictures");
        }
        return nullptr;
    }
    // Runs outside mutex_, so a slow open does not block the other methods; a null result and its
    // error come straight from the factory.
    return sources_(error);
}

std::unique_ptr<AudioSource> CaptureDevice::openAudioSource(foundation::Error* error) const {
    if (!audioSources_) {
        if (error) {
            *error = avError(kAVErrorInvalidSourceMedia, name_ + " delivers no sound");
        }
        return nullptr;
    }
    return audioSources_(error);
}

}  // namespace av

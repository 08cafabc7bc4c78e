/*
 * Keeps a list of capture devices that callers search by media type and position. A camera or
 * microphone is added from a text description: the text is tried once, then wrapped in a device
 * whose factory builds a source from the same text later. One mutex guards the list, and lookups
 * hand out shared pointers, so a device that was found outlives its removal from the list.
 */
#include "platform/av/DeviceRegistry.h"

#include <algorithm>

namespace av {

DeviceRegistry& DeviceRegistry::shared() {
    static DeviceRegistry registry;
    return registry;
}

void DeviceRegistry::addDevice(std::shared_ptr<CaptureDevice> device) {
    // Null is dropped here because the lookups dereference list entries without a check.
    if (!device) {
        return;
    }
    std::lock_guard lock(mutex_);
    devices_.push_back(std::move(device));
}

void DeviceRegistry::removeDevice(const std::string& uniqueId) {
    std::lock_guard lock(mutex_);
    std::erase_if(devices_, [&](const auto& d) { return d->uniqueID() == uniqueId; });
}

void DeviceRegistry::removeAll() {
    std::lock_guard lock(mutex_);
    devices_.clear();
}

std::vector<std::shared_ptr<CaptureDevice>> DeviceRegistry::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::vector<std::shared_ptr<CaptureDevice>> DeviceRegistry::devicesWithMediaType(MediaType type) const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<CaptureDevice>> out;
    std::copy_if(devices_.begin(), devices_.end(), std::back_inserter(out),
                 [&](const auto& d) { return d->hasMediaType(type); });
    return out;
}

std::shared_ptr<CaptureDevice> DeviceRegistry::defaultDevice(MediaType type, DevicePosition position) const {
    std::lock_guard lock(mutex_);
    // List order decides: of two matching cameras, the one added first wins.
    for (const auto& d : devices_) {
        if (d->hasMediaType(type) && (position == DevicePosition::Unspecified || d->position() == position)) {
            return d;
        }
    }
    return nullptr;
}

std::shared_ptr<CaptureDevice> DeviceRegistry::addCamera(DevicePosition position, std::string_view description,
                                                         foundation::Error* error) {
    // The source built here is destroyed at once, so a camera it opened is released before the
    // factory below opens it again. On failure nothing is registered.
    if (!makeFrameSource(description, error)) {
        return nullptr;
    }
    const std::string id =
        std::string(position == DevicePosition::Front ? "front:" : "back:") + std::string(description);
    // The factory owns a std::string copy, since the view's text may be gone when it runs.
    auto device =
        CaptureDevice::camera(id, position == DevicePosition::Front ? "Front Camera" : "Back Camera", position,
                              [s = std::string(description)](foundation::Error* e) { return makeFrameSource(s, e); });
    addDevice(device);
    return device;
}

std::shared_ptr<CaptureDevice> DeviceRegistry::addMicrophone(std::string_view description, foundation::Error* error) {
    if (!makeAudioSource(description, error)) {
        return nullptr;
    }
    auto device = CaptureDevice::microphone(
        "microphone:" + std::string(description), "Microphone",
        [d = std::string(description)](foundation::Error* e) { return makeAudioSource(d, e); });
    addDevice(device);
    return device;
}

}  // namespace av

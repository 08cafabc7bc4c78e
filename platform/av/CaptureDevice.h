#pragma once
// A capture device: a camera over a frame source, or a microphone. Tests script its failures.
#include "platform/av/AudioSource.h"
#include "platform/av/FrameSource.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace av {

enum class MediaType { Video, Audio };
enum class DevicePosition { Unspecified = 0, Back = 1, Front = 2 };
enum class FlashMode { Off = 0, On = 1, Auto = 2 };

class CaptureDevice {
public:
    using SourceFactory = std::function<std::unique_ptr<FrameSource>(foundation::Error*)>;
    using AudioSourceFactory = std::function<std::unique_ptr<AudioSource>(foundation::Error*)>;

    // Failures a test makes the device report.
    struct ScriptedFailures {
        std::optional<foundation::Error> input;    // making an input over the device
        std::optional<foundation::Error> lock;     // lockForConfiguration
        std::optional<foundation::Error> capture;  // each still capture
    };

    // A camera: each input made over it opens its own source from `sources`.
    static std::shared_ptr<CaptureDevice> camera(std::string uniqueId, std::string name, DevicePosition position,
                                                 SourceFactory sources);
    // A microphone: each input made over it opens its own sound source from `sources`.
    static std::shared_ptr<CaptureDevice> microphone(std::string uniqueId, std::string name,
                                                     AudioSourceFactory sources);

    const std::string& uniqueID() const { return uniqueId_; }
    const std::string& localizedName() const { return name_; }
    MediaType mediaType() const { return mediaType_; }
    bool hasMediaType(MediaType type) const { return mediaType_ == type; }
    DevicePosition position() const { return position_; }

    bool hasFlash() const { return mediaType_ == MediaType::Video; }
    FlashMode flashMode() const;
    // Changes the mode only while the device is locked for configuration; answers whether it did.
    bool setFlashMode(FlashMode mode);
    // Fails with the scripted lock error; true when the caller now holds the configuration lock.
    bool lockForConfiguration(foundation::Error* error = nullptr);
    void unlockForConfiguration();
    bool isLockedForConfiguration() const;

    void setScriptedFailures(ScriptedFailures failures);
    ScriptedFailures scriptedFailures() const;

    // Opens a new source (nullptr and `error` when the camera cannot deliver; always for a microphone).
    std::unique_ptr<FrameSource> openSource(foundation::Error* error) const;
    // Opens a new sound source (nullptr and `error` when the microphone cannot deliver; always
    // for a camera).
    std::unique_ptr<AudioSource> openAudioSource(foundation::Error* error) const;

    CaptureDevice(std::string uniqueId, std::string name, MediaType type, DevicePosition position,
                  SourceFactory sources);

private:
    std::string uniqueId_;
    std::string name_;
    MediaType mediaType_;
    DevicePosition position_;
    SourceFactory sources_;
    AudioSourceFactory audioSources_;
    mutable std::mutex mutex_;
    FlashMode flashMode_ = FlashMode::Off;
    bool locked_ = false;
    ScriptedFailures failures_;
};

}  // namespace av

#pragma once
// A capture session: inputs, outputs, a preset, and while running a frame pump on its own queue
// that pulls the camera input's frames and hands them to the outputs and preview layers.
//
// Frames are paced by Clock::shared() at the frame interval (30 per second by default). Tests set
// the process default to zero: then frames come only from pumpFrame() and from still captures,
// which take the current frame themselves.
#include "platform/av/CaptureInput.h"
#include "platform/av/CaptureOutput.h"
#include "platform/dispatch/Clock.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dispatch {
class SerialQueue;
}

namespace av {

enum class SessionPreset { High, Photo, Preset640x480, Preset1280x720, Preset1920x1080 };

// Something that watches the session's frames (the preview layer). Called on the session's queue.
class FrameObserver {
public:
    virtual ~FrameObserver();
    virtual void sessionDidOutputFrame(const FramePtr& frame) = 0;
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
public:
    static std::shared_ptr<CaptureSession> create();
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // The interval of new sessions; zero: no automatic frames.
    static void setDefaultFrameInterval(dispatch::Duration interval);
    static dispatch::Duration defaultFrameInterval();

    void beginConfiguration();
    void commitConfiguration();
    bool isConfiguring() const;

    // One input per media type.
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const;
    bool addInput(const std::shared_ptr<CaptureDeviceInput>& input);
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input);
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const;

    // An output belongs to at most one session, and a session holds it once.
    bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
    bool addOutput(const std::shared_ptr<CaptureOutput>& output);
    void removeOutput(const std::shared_ptr<CaptureOutput>& output);
    std::vector<std::shared_ptr<CaptureOutput>> outputs() const;

    SessionPreset sessionPreset() const;
    bool canSetSessionPreset(SessionPreset preset) const;
    void setSessionPreset(SessionPreset preset);

    void startRunning();
    void stopRunning();
    bool isRunning() const;

    dispatch::Duration frameInterval() const;
    void setFrameInterval(dispatch::Duration interval);

    // Pulls one frame now and hands it on (when running); answers it. Runs on the session's queue
    // and waits for it. None without a camera input or when its source gives nothing.
    FramePtr pumpFrame();
    // The latest frame pulled, else one pulled now (still captures use it).
    FramePtr currentFrame();
    std::int64_t framesDelivered() const;

    void addFrameObserver(const std::weak_ptr<FrameObserver>& observer);

private:
    CaptureSession();
    FramePtr pullAndDeliver();
    void scheduleNextFrame();

    std::shared_ptr<dispatch::SerialQueue> queue_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_;
    std::vector<std::shared_ptr<CaptureOutput>> outputs_;
    std::vector<std::weak_ptr<FrameObserver>> observers_;
    SessionPreset preset_ = SessionPreset::High;
    int configuring_ = 0;
    bool running_ = false;
    dispatch::Duration interval_;
    dispatch::ScheduledCallPtr nextFrame_;
    FramePtr latest_;
    std::int64_t sequence_ = 0;
    std::int64_t delivered_ = 0;
};

}  // namespace av

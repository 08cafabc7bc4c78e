#pragma once
// Live frames for a delegate, on the delegate's serial queue. With late frames discarded (the
// default) a frame that arrives while the delegate still works on an earlier one is dropped.
#include "platform/av/CaptureOutput.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace dispatch {
class Queue;
}

namespace av {

class VideoDataOutput;

class VideoDataOutputDelegate {
public:
    virtual ~VideoDataOutputDelegate();
    virtual void captureOutputDidOutputFrame(VideoDataOutput& output, const FramePtr& frame,
                                             const CaptureConnection& connection) = 0;
    virtual void captureOutputDidDropFrame(VideoDataOutput& /*output*/, const FramePtr& /*frame*/) {}
};

enum class PixelFormatType { BGRA32 };

class VideoDataOutput final : public CaptureOutput {
public:
    static std::shared_ptr<VideoDataOutput> create() { return std::shared_ptr<VideoDataOutput>(new VideoDataOutput); }

    PixelFormatType pixelFormat() const { return PixelFormatType::BGRA32; }
    bool alwaysDiscardsLateVideoFrames() const { return discardLate_.load(); }
    void setAlwaysDiscardsLateVideoFrames(bool discard) { discardLate_.store(discard); }

    // The delegate is held weakly; frames go to `queue` (a serial queue). Empty values stop delivery.
    void setSampleBufferDelegate(std::weak_ptr<VideoDataOutputDelegate> delegate,
                                 std::shared_ptr<dispatch::Queue> queue);
    std::int64_t droppedFrameCount() const { return dropped_.load(); }

protected:
    void frameArrived(const FramePtr& frame, const std::shared_ptr<CaptureConnection>& connection) override;

private:
    VideoDataOutput() = default;

    mutable std::mutex mutex_;
    std::weak_ptr<VideoDataOutputDelegate> delegate_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::atomic<bool> discardLate_{true};
    std::atomic<int> inFlight_{0};
    std::atomic<std::int64_t> dropped_{0};
};

}  // namespace av

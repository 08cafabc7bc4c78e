/*
 * Passes session frames to a delegate on the queue it was registered with. A frame that arrives
 * while an earlier one is queued or being handled is dropped and counted if late frames are
 * discarded; otherwise it is turned to the connection's orientation and queued.
 */
#include "platform/av/VideoDataOutput.h"

#include "platform/dispatch/Queue.h"

namespace av {

VideoDataOutputDelegate::~VideoDataOutputDelegate() = default;

void VideoDataOutput::setSampleBufferDelegate(std::weak_ptr<VideoDataOutputDelegate> delegate,
                                              std::shared_ptr<dispatch::Queue> queue) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
    queue_ = std::move(queue);
}

void VideoDataOutput::frameArrived(const FramePtr& frame, const std::shared_ptr<CaptureConnection>& connection) {
    std::shared_ptr<VideoDataOutputDelegate> delegate;
    std::shared_ptr<dispatch::Queue> queue;
    {
        // Copied out so that the delegate is called without the lock: one that registers a new
        // delegate from its callback would otherwise deadlock.
        std::lock_guard lock(mutex_);
        delegate = delegate_.lock();
        queue = queue_;
    }
    if (!delegate || !queue) {
        return;
    }
    if (discardLate_.load() && inFlight_.load() > 0) {
        ++dropped_;
        delegate->captureOutputDidDropFrame(*this, frame);
        return;
    }
    ++inFlight_;
    const auto oriented = quarterTurns(frame->standing, connection->videoOrientation()) == 0
                              ? frame
                              : std::make_shared<const Frame>(orientedFrame(*frame, connection->videoOrientation()));
    auto self = std::static_pointer_cast<VideoDataOutput>(shared_from_this());
    std::weak_ptr<VideoDataOutputDelegate> weakDelegate = delegate;
    queue->async([self, weakDelegate, oriented, connection] {
        if (const auto d = weakDelegate.lock()) {
            d->captureOutputDidOutputFrame(*self, oriented, *connection);
        }
        // Also runs when the delegate is gone by then; a count left above zero would make later
        // frames look late.
        --self->inFlight_;
    });
}

}  // namespace av

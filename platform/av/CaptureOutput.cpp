#include "platform/av/CaptureOutput.h"

#include "platform/av/CaptureSession.h"
#include "platform/av/detail/FrameOps.h"

namespace av {

Frame orientedFrame(const Frame& sensorFrame, VideoOrientation orientation) {
    switch (orientation) {
        case VideoOrientation::Portrait:
            return detail::turned(sensorFrame, detail::Turn::Clockwise);
        case VideoOrientation::PortraitUpsideDown:
            return detail::turned(sensorFrame, detail::Turn::CounterClockwise);
        case VideoOrientation::LandscapeLeft:
            return detail::turned(sensorFrame, detail::Turn::HalfTurn);
        case VideoOrientation::LandscapeRight:
            break;
    }
    return sensorFrame;
}

CaptureOutput::~CaptureOutput() = default;

std::shared_ptr<CaptureConnection> CaptureOutput::connectionWithMediaType(MediaType type) const {
    std::lock_guard lock(mutex_);
    return connection_ && connection_->mediaType() == type ? connection_ : nullptr;
}

std::shared_ptr<CaptureSession> CaptureOutput::session() const {
    std::lock_guard lock(mutex_);
    return session_.lock();
}

void CaptureOutput::frameArrived(const FramePtr&, const std::shared_ptr<CaptureConnection>&) {}

void CaptureOutput::attach(const std::shared_ptr<CaptureSession>& session) {
    std::lock_guard lock(mutex_);
    session_ = session;
    if (!connection_) {
        connection_ = std::make_shared<CaptureConnection>(MediaType::Video);
    }
}

void CaptureOutput::detach() {
    std::lock_guard lock(mutex_);
    session_.reset();
    connection_.reset();
}

}  // namespace av

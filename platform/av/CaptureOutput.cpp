/*
 * Turns frames and points to a connection's orientation and keeps the link between an output and
 * its session. The session calls attach() and detach(); in between, the output holds one video
 * connection and a weak reference to the session.
 */
#include "platform/av/CaptureOutput.h"

#include "platform/av/CaptureSession.h"
#include "platform/av/detail/FrameOps.h"

namespace av {

int quarterTurns(PixelStanding standing, VideoOrientation orientation) {
    if (standing == PixelStanding::Upright) return 0;
    switch (orientation) {
        case VideoOrientation::Portrait:
            return 1;
        case VideoOrientation::LandscapeLeft:
            return 2;
        case VideoOrientation::PortraitUpsideDown:
            return 3;
        // Sensor frames already lie this way, so no turn is needed.
        case VideoOrientation::LandscapeRight:
            break;
    }
    return 0;
}

Frame orientedFrame(const Frame& frame, VideoOrientation orientation) {
    static constexpr detail::Turn kTurns[] = {detail::Turn::None, detail::Turn::Clockwise, detail::Turn::HalfTurn,
                                              detail::Turn::CounterClockwise};
    const int turns = quarterTurns(frame.standing, orientation);
    // An unturned frame keeps its standing; only a turned one is marked upright, which stops a
    // second call from turning it again.
    if (turns == 0) return frame;
    Frame out = detail::turned(frame, kTurns[turns]);
    out.standing = PixelStanding::Upright;
    return out;
}

ui::Point turnedPoint(ui::Point p, double width, double height, int turns) {
    // Brings negative counts into 0..3, so -1 becomes 3. In a 100 x 50 picture, (10, 20) moves to
    // (30, 10) after one turn and to (20, 90) after three.
    switch (((turns % 4) + 4) % 4) {
        case 1:
            return {height - p.y, p.x};
        case 2:
            return {width - p.x, height - p.y};
        case 3:
            return {p.y, width - p.x};
        default:
            return p;
    }
}

CaptureOutput::~CaptureOutput() = default;

std::shared_ptr<CaptureConnection> CaptureOutput::connectionWithMediaType(MediaType type) const {
    std::lock_guard lock(mutex_);
    return connection_ && connection_->mediaType() == type ? connection_ : nullptr;
}

std::shared_ptr<CaptureSession> CaptureOutput::session() const {
    std::lock_guard lock(mutex_);
    // Null once the session is gone, as the output does not keep it alive.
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
    // Attaching again later creates a new connection with default orientation.
    connection_.reset();
}

}  // namespace av

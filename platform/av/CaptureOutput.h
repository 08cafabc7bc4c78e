#pragma once
// The base of a session's outputs, and the connection that carries an output's orientation.
#include "platform/av/CaptureDevice.h"
#include "platform/av/Frame.h"
#include "platform/ui/Geometry.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace av {

class CaptureSession;

enum class VideoOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

// A sensor's frames leave in landscape-right; a connection's orientation turns them upright for
// its way. Upright frames pass every connection unturned.
class CaptureConnection {
public:
    explicit CaptureConnection(MediaType type, VideoOrientation orientation = VideoOrientation::LandscapeRight)
        : mediaType_(type), orientation_(orientation) {}

    MediaType mediaType() const { return mediaType_; }
    VideoOrientation videoOrientation() const { return orientation_.load(); }
    void setVideoOrientation(VideoOrientation o) { orientation_.store(o); }
    bool isEnabled() const { return enabled_.load(); }
    void setEnabled(bool enabled) { enabled_.store(enabled); }

private:
    MediaType mediaType_;
    std::atomic<VideoOrientation> orientation_;
    std::atomic<bool> enabled_{true};
};

// The clockwise quarter turns (0..3) that bring a frame of `standing` to `orientation`.
int quarterTurns(PixelStanding standing, VideoOrientation orientation);
// The frame as the connection's orientation shows it; a turned frame stands upright.
Frame orientedFrame(const Frame& frame, VideoOrientation orientation);
// Where a point of a `width` x `height` picture lies once the picture is turned clockwise by
// `turns` quarter turns (pixel edges: (0, 0) and (width, height) are corners).
ui::Point turnedPoint(ui::Point point, double width, double height, int turns);

class CaptureOutput : public std::enable_shared_from_this<CaptureOutput> {
public:
    virtual ~CaptureOutput();
    CaptureOutput(const CaptureOutput&) = delete;
    CaptureOutput& operator=(const CaptureOutput&) = delete;

    // The video connection once the output belongs to a session; none before.
    std::shared_ptr<CaptureConnection> connectionWithMediaType(MediaType type) const;
    std::shared_ptr<CaptureSession> session() const;

protected:
    CaptureOutput() = default;

    // Called on the session's queue for each frame while the session runs.
    virtual void frameArrived(const FramePtr& frame, const std::shared_ptr<CaptureConnection>& connection);

private:
    friend class CaptureSession;
    void attach(const std::shared_ptr<CaptureSession>& session);
    void detach();

    mutable std::mutex mutex_;
    std::weak_ptr<CaptureSession> session_;
    std::shared_ptr<CaptureConnection> connection_;
};

}  // namespace av

#pragma once
// A layer that shows a session's latest frame. Frames reach it on the main queue; while one is
// waiting there, newer frames replace it, so a slow main thread sees fewer frames, never a backlog.
#include "platform/av/CaptureOutput.h"
#include "platform/ui/Layer.h"

#include <memory>

namespace av {

class CaptureSession;

enum class VideoGravity { Resize, ResizeAspect, ResizeAspectFill };

class VideoPreviewLayer final : public ui::Layer {
public:
    static std::shared_ptr<VideoPreviewLayer> create(const std::shared_ptr<CaptureSession>& session);
    ~VideoPreviewLayer() override;

    std::shared_ptr<CaptureSession> session() const { return session_.lock(); }
    VideoGravity videoGravity() const { return gravity_; }
    void setVideoGravity(VideoGravity gravity);
    // Orientation of what the layer shows (portrait by default).
    const std::shared_ptr<CaptureConnection>& connection() const { return connection_; }
    std::int64_t framesShown() const { return shown_; }
    // Where a point of a `picture`-sized frame, turned as this layer's connection turns it, shows
    // in the layer's bounds by the layer's gravity.
    ui::Point layerPointForPicturePoint(ui::Point point, ui::Size picture) const;

    VideoPreviewLayer();

private:
    struct Sink;
    void show(const FramePtr& frame);

    std::weak_ptr<CaptureSession> session_;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<CaptureConnection> connection_;
    VideoGravity gravity_ = VideoGravity::ResizeAspect;
    std::int64_t shown_ = 0;
};

}  // namespace av

/*
 * Shows a session's frames in a layer. The session hands frames to a sink, which keeps the newest
 * one and posts a single job to the main queue; that job takes the frame out and has the layer
 * turn it and set it as its contents. The sink points back to the layer weakly, so the two do not
 * keep each other alive.
 */
#include "platform/av/VideoPreviewLayer.h"

#include "platform/av/CaptureSession.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Image.h"

#include <algorithm>
#include <mutex>

namespace av {

struct VideoPreviewLayer::Sink final : FrameObserver, std::enable_shared_from_this<Sink> {
    std::weak_ptr<VideoPreviewLayer> layer;
    std::mutex mutex;
    FramePtr pending;

    void sessionDidOutputFrame(const FramePtr& frame) override {
        {
            std::lock_guard lock(mutex);
            // A frame still pending means a job is already on its way and will pick up the
            // replacement, so no second job is posted.
            const bool posted = pending != nullptr;
            pending = frame;
            if (posted) {
                return;
            }
        }
        dispatch::mainQueue()->async([weak = layer, weakSelf = weak_from_this()] {
            const auto self = weakSelf.lock();
            const auto l = weak.lock();
            if (!self) {
                return;
            }
            FramePtr frame;
            {
                std::lock_guard lock(self->mutex);
                // Moving leaves pending null, which is what lets the next frame post a job again.
                frame = std::move(self->pending);
            }
            if (l && frame) {
                l->show(frame);
            }
        });
    }
};

VideoPreviewLayer::VideoPreviewLayer()
    : connection_(std::make_shared<CaptureConnection>(MediaType::Video, VideoOrientation::Portrait)) {
    setContentsGravity(ui::ContentsGravity::ResizeAspect);
}

VideoPreviewLayer::~VideoPreviewLayer() = default;

std::shared_ptr<VideoPreviewLayer> VideoPreviewLayer::create(const std::shared_ptr<CaptureSession>& session) {
    auto layer = std::make_shared<VideoPreviewLayer>();
    layer->session_ = session;
    layer->sink_ = std::make_shared<Sink>();
    layer->sink_->layer = layer;
    if (session) {
        session->addFrameObserver(layer->sink_);
    }
    return layer;
}

void VideoPreviewLayer::setVideoGravity(VideoGravity gravity) {
    gravity_ = gravity;
    setContentsGravity(gravity == VideoGravity::Resize         ? ui::ContentsGravity::Resize
                       : gravity == VideoGravity::ResizeAspect ? ui::ContentsGravity::ResizeAspect
                                                               : ui::ContentsGravity::ResizeAspectFill);
}

ui::Point VideoPreviewLayer::layerPointForPicturePoint(ui::Point point, ui::Size picture) const {
    const ui::Rect b = bounds();
    if (picture.width <= 0 || picture.height <= 0) return b.origin;
    double sx = b.size.width / picture.width, sy = b.size.height / picture.height;
    // Example: a 100 x 100 picture in 200 x 400 bounds at the origin gives sx 2 and sy 4.
    // ResizeAspect takes 2 and leaves 100 above and below, so (50, 50) shows at (100, 200).
    // ResizeAspectFill takes 4 and x0 becomes -100, so the picture's left edge lies outside the
    // bounds.
    if (gravity_ == VideoGravity::ResizeAspect) sx = sy = std::min(sx, sy);
    if (gravity_ == VideoGravity::ResizeAspectFill) sx = sy = std::max(sx, sy);
    const double x0 = b.origin.x + (b.size.width - picture.width * sx) / 2;
    const double y0 = b.origin.y + (b.size.height - picture.height * sy) / 2;
    return {x0 + point.x * sx, y0 + point.y * sy};
}

void VideoPreviewLayer::show(const FramePtr& frame) {
    const Frame oriented = orientedFrame(*frame, connection_->videoOrientation());
    setContents(ui::Image::fromPixels(oriented.width, oriented.height, oriented.stride(), ui::PixelFormat::BGRA8,
                                      oriented.bgra));
    ++shown_;
}

}  // namespace av

/*
 * Takes camera frames through the face analyzer and hands out landmark points and result rows. The
 * registry creates trackers through TrackingClass; start builds the capture session, whose output
 * passes frames to FrameDelegate on queue_, and from there they go through processFrame to track.
 * The analyzer and the frame counter belong to that queue and have no lock, while the callback,
 * the points and the session are shared with other threads under mutex_. The session is built once
 * and reused by later starts.
 */
#include "plugins/facetracker/QVFaceTrackingImpl.h"

#include "platform/av/CaptureInput.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/VideoDataOutput.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/facescan/FaceAnalyzer.h"
#include "platform/runtime/Registry.h"

namespace {

class TrackingClass final : public runtime::ClassOf<QVFaceTrackingImpl>, public QVFaceTrackerImplClass {
public:
    TrackingClass() : ClassOf(kQVFaceTrackerClassName) {}
    std::shared_ptr<runtime::Object> create() const override { return createInstance(); }
    std::shared_ptr<QVFaceTrackerImplProtocol> createInstance() const override {
        // The tracker has to be owned by a shared_ptr: start and stop use weak_from_this, which is
        // empty otherwise, and the delegate would then drop its frames.
        return std::make_shared<QVFaceTrackingImpl>();
    }
};

}  // namespace

// Holds the tracker weakly because the tracker holds this delegate; a strong pointer would keep
// both alive for good.
class QVFaceTrackingImpl::FrameDelegate final : public av::VideoDataOutputDelegate {
public:
    explicit FrameDelegate(std::weak_ptr<QVFaceTrackingImpl> owner) : owner_(std::move(owner)) {}
    void captureOutputDidOutputFrame(av::VideoDataOutput&, const av::FramePtr& frame,
                                     const av::CaptureConnection&) override {
        // The lock keeps the tracker alive for the length of the frame, and the started check
        // drops frames that were still queued when stop came.
        if (const auto owner = owner_.lock(); owner && owner->isStarted()) owner->processFrame(frame);
    }

private:
    std::weak_ptr<QVFaceTrackingImpl> owner_;
};

bool QVFaceTrackingImpl::registerClass() {
    if (!facescan::FaceAnalyzer::modelInstalled()) return false;
    runtime::Registry::shared().registerClass(std::make_shared<TrackingClass>());
    return true;
}

void QVFaceTrackingImpl::unregisterClass() { runtime::Registry::shared().unregisterClass(kQVFaceTrackerClassName); }

QVFaceTrackingImpl::QVFaceTrackingImpl() : queue_(dispatch::SerialQueue::create("face-tracking")) {}

QVFaceTrackingImpl::~QVFaceTrackingImpl() {
    // Other holders of captureSession() may outlive the tracker, so the session is stopped here
    // and not left to its last owner.
    if (session_) session_->stopRunning();
}

void QVFaceTrackingImpl::setOnResultAvailable(ResultCallback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void QVFaceTrackingImpl::start() {
    // The exchange lets one caller through; a second start while started does nothing.
    if (started_.exchange(true)) return;
    std::shared_ptr<av::CaptureSession> session;
    {
        std::lock_guard lock(mutex_);
        if (!session_) {
            const auto camera =
                av::DeviceRegistry::shared().defaultDevice(av::MediaType::Video, av::DevicePosition::Front);
            auto input = camera ? av::CaptureDeviceInput::create(camera) : nullptr;
            if (!input) {
                // Puts the flag back, so a later start can try again once a camera is there.
                started_.store(false);
                return;
            }
            session_ = av::CaptureSession::create();
            session_->beginConfiguration();
            session_->setSessionPreset(av::SessionPreset::Preset640x480);
            session_->addInput(input);
            output_ = av::VideoDataOutput::create();
            delegate_ = std::make_shared<FrameDelegate>(weak_from_this());
            output_->setSampleBufferDelegate(delegate_, queue_);
            session_->addOutput(output_);
            if (const auto connection = output_->connectionWithMediaType(av::MediaType::Video))
                connection->setVideoOrientation(av::VideoOrientation::Portrait);
            session_->commitConfiguration();
        }
        session = session_;
    }
    // Runs after mutex_ is released, because track takes the same mutex on the queue; a call that
    // waited for a frame while holding it would deadlock. stop does the same.
    session->startRunning();
}

void QVFaceTrackingImpl::stop() {
    // Cleared before the session stops, so frames already waiting on the queue are dropped by the
    // delegate.
    started_.store(false);
    std::shared_ptr<av::CaptureSession> session;
    {
        std::lock_guard lock(mutex_);
        session = session_;
    }
    if (session) session->stopRunning();
    // Queued behind the frames already accepted, since the analyzer may be touched on the queue
    // alone. The weak pointer keeps a pending reset from prolonging the tracker's life, and the
    // analyzer is null if no frame came.
    queue_->async([weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && self->analyzer_) self->analyzer_->reset();
    });
}

nlohmann::json QVFaceTrackingImpl::landmarks() const {
    std::lock_guard lock(mutex_);
    return currentLandmarks_;
}

std::shared_ptr<av::CaptureSession> QVFaceTrackingImpl::captureSession() const {
    std::lock_guard lock(mutex_);
    return session_;
}

void QVFaceTrackingImpl::waitUntilIdle() const {
    // On a serial queue an empty task gets its turn after everything queued before it.
    queue_->sync([] {});
}

nlohmann::json QVFaceTrackingImpl::resultRows(const facescan::FaceObservation& face, std::int64_t frameNumber) {
    const bool tracked = face.found;
    // The explicit array keeps the rows as an ordered list of [name, value] pairs; the bare braces
    // would become a JSON object and lose this order. Without a face the rotation is the identity:
    // w 1, and x, y, z 0.
    return nlohmann::json::array({{"frame", frameNumber},
                                  {"fps", 30},
                                  {"faces", tracked ? 1 : 0},
                                  {"w", tracked ? face.qw : 1.0},
                                  {"x", tracked ? face.qx : 0.0},
                                  {"y", tracked ? face.qy : 0.0},
                                  {"z", tracked ? face.qz : 0.0},
                                  {"eyes", tracked ? 2 : 0},
                                  {"tracked", tracked ? 1 : 0},
                                  {"validationScore", tracked ? face.score : 0.0}});
}

void QVFaceTrackingImpl::processFrame(const av::FramePtr& frame) {
    if (!frame || frame->empty()) return;
    // The analyzer is the queue's: a frame from another thread takes its turn after the queue's
    // work (a stop's reset), on the calling thread; on the queue itself it runs at once.
    queue_->sync([&] { track(frame); });
}

void QVFaceTrackingImpl::track(const av::FramePtr& frame) {
    if (!analyzer_) {
        auto model = facescan::FaceAnalyzer::sharedModel();
        // Without a model the frame gets no result and no number, and the next frame tries again.
        if (!model) return;
        analyzer_ = std::make_unique<facescan::FaceAnalyzer>(std::move(model));
    }
    const auto face = analyzer_->track(*frame);
    nlohmann::json points = nlohmann::json::array();
    // Mirrors x within the frame: at width 480 a point at x 100 is stored as 380. Without a face
    // the list stays empty, so landmarks() does not keep the last face.
    if (face.found)
        for (const auto& p : face.points) points.push_back({frame->width - p.x, p.y});
    // Frames without a face are numbered too, counting from 0.
    const auto rows = resultRows(face, frames_++);
    ResultCallback callback;
    {
        std::lock_guard lock(mutex_);
        currentLandmarks_ = std::move(points);
        callback = callback_;
    }
    // Called on a copy outside the lock, so the callback may itself call landmarks() or
    // setOnResultAvailable. The points are stored before, so it sees those of this frame.
    if (callback) callback(frame, rows);
}

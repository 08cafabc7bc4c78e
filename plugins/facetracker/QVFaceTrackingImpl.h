#pragma once
// The face tracker behind "TrackingImpl": follows the front camera's face with the face
// analyzer (68 landmark points of the shape model, head pose from them) and reports each frame
// in the result rows the SDK reads. While started it runs its own capture session on the
// platform's front camera; results and frames leave on its own queue. The landmark points are
// mirrored left to right, like the picture the selfie screen shows.
#include "contracts/QVFaceTrackerImplProtocol.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>

namespace av {
class CaptureSession;
class VideoDataOutput;
}  // namespace av
namespace dispatch {
class SerialQueue;
}
namespace facescan {
class FaceAnalyzer;
struct FaceObservation;
}  // namespace facescan

class QVFaceTrackingImpl final : public QVFaceTrackerImplProtocol,
                                 public std::enable_shared_from_this<QVFaceTrackingImpl> {
public:
    // Registers the class under "TrackingImpl" when the shape model is installed; answers
    // whether it did.
    static bool registerClass();
    static void unregisterClass();

    QVFaceTrackingImpl();
    ~QVFaceTrackingImpl() override;

    void setOnResultAvailable(ResultCallback callback) override;
    // Opens the front camera; without one (or without the model) nothing is delivered.
    void start() override;
    void stop() override;
    nlohmann::json landmarks() const override;

    bool isStarted() const { return started_.load(); }
    // The capture session while started (tests pump its frames).
    std::shared_ptr<av::CaptureSession> captureSession() const;
    // Runs one frame through the tracker, in turn with the tracker's queue, and delivers its
    // result on the calling thread.
    void processFrame(const av::FramePtr& frame);
    // Waits until the frames handed to the tracker's queue so far are processed.
    void waitUntilIdle() const;

    // The result rows for one observation: frame, fps, faces, w, x, y, z, eyes, tracked,
    // validationScore.
    static nlohmann::json resultRows(const facescan::FaceObservation& face, std::int64_t frameNumber);

private:
    class FrameDelegate;
    void track(const av::FramePtr& frame);  // on the queue
    std::shared_ptr<dispatch::SerialQueue> queue_;
    mutable std::mutex mutex_;
    ResultCallback callback_;
    nlohmann::json currentLandmarks_ = nlohmann::json::array();
    std::shared_ptr<av::CaptureSession> session_;
    std::shared_ptr<av::VideoDataOutput> output_;
    std::shared_ptr<FrameDelegate> delegate_;
    std::unique_ptr<facescan::FaceAnalyzer> analyzer_;  // on the queue only
    std::atomic<bool> started_{false};
    std::int64_t frames_ = 0;  // on the queue only
};

#pragma once
// Binds the outside face tracker ("TrackingImpl"), publishes one value per tracker result on
// facesSignal (on the tracker's thread), shows the tracker's frames, mirrored, in the preview
// layer, and for recording builds its own front-camera session with a microphone and a
// movie-file output. Without an outside tracker (absent, not conforming, or face tracking
// switched off) it cannot track, and recording still works.
#include "platform/av/Frame.h"
#include "platform/rx/Subject.h"
#include "platform/ui/Geometry.h"
#include "sdk/capture/selfie/QVRLFaceTrackerValue.h"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace av {
class CaptureFileOutputRecordingDelegate;
class CaptureSession;
class MovieFileOutput;
class VideoPreviewLayer;
}  // namespace av
namespace ui {
class Label;
class Layer;
}  // namespace ui
class QVFaceTrackerImplProtocol;

class QVRLFaceTracker : public std::enable_shared_from_this<QVRLFaceTracker> {
public:
    // A tracker bound to the outside tracker when there is one; main thread.
    static std::shared_ptr<QVRLFaceTracker> create();
    ~QVRLFaceTracker();
    QVRLFaceTracker(const QVRLFaceTracker&) = delete;
    QVRLFaceTracker& operator=(const QVRLFaceTracker&) = delete;

    const rx::Subject<QVRLFaceTrackerValue>& facesSignal() const { return facesSignal_; }
    const std::shared_ptr<ui::Layer>& previewLayer() const { return previewLayer_; }
    // Places the preview layer (main thread); results map their landmarks into these bounds.
    void setPreviewFrame(const ui::Rect& frame);
    const std::shared_ptr<QVFaceTrackerImplProtocol>& tracker() const { return tracker_; }
    const std::shared_ptr<ui::Label>& debugLabel() const { return debugLabel_; }
    const std::shared_ptr<av::CaptureSession>& session() const { return session_; }
    const std::shared_ptr<av::MovieFileOutput>& movieOutput() const { return movieOutput_; }
    const std::shared_ptr<av::VideoPreviewLayer>& captureVideoPreviewLayer() const { return captureVideoPreviewLayer_; }

    bool canTrackAnyFace() const { return tracker_ != nullptr; }
    void startDetecting();
    void prepareForTracking();
    void stopDetecting();
    void prepareForRecording();

    bool setupAVCapture();
    bool createSessionWithFrontalCamera();
    bool addMic();
    bool checkCanRecordToFile();
    bool setupPreviewLayer();
    void mixPreviewLayers();

    // Records into `folder`/<UUID>.mov; none while a recording runs or without a movie output.
    std::optional<std::filesystem::path> startRecordingAt(
        const std::filesystem::path& folder, std::shared_ptr<av::CaptureFileOutputRecordingDelegate> delegate);
    void stopRecording();
    void showDebugLabel();

    // The last element of the first row named `key` whose last element is a number.
    static std::optional<double> numericValueForKey(const nlohmann::json& result, const std::string& key);
    // Landmarks (pixels of a `fullSize` frame) mapped into the frame's aspect fit in `preview`;
    // entries with fewer than two numbers are skipped.
    static std::vector<ui::Point> convertLandmarksPointPreviewFrame(const ui::Rect& preview, ui::Size fullSize,
                                                                    const nlohmann::json& landmarks);
    // A tracker result read into a value (landmarks not yet mapped). Results with fewer than
    // nine rows, or whose pose and tracked rows are not [name, number], are not tracked.
    static QVRLFaceTrackerValue valueFromResult(const nlohmann::json& result);

private:
    QVRLFaceTracker();
    void bindTracker();
    void resultAvailable(const av::FramePtr& frame, const nlohmann::json& result);

    rx::Subject<QVRLFaceTrackerValue> facesSignal_;
    std::shared_ptr<ui::Layer> previewLayer_;
    std::shared_ptr<QVFaceTrackerImplProtocol> tracker_;
    std::shared_ptr<ui::Label> debugLabel_;
    std::shared_ptr<av::CaptureSession> session_;
    std::shared_ptr<av::MovieFileOutput> movieOutput_;
    std::shared_ptr<av::VideoPreviewLayer> captureVideoPreviewLayer_;

    mutable std::mutex boundsMutex_;
    // The latest picture (and debug text) waiting for the main thread: one at a time, a newer
    // one replaces it, so a busy main thread never collects a backlog of frames.
    struct PendingPicture;
    std::shared_ptr<PendingPicture> pendingPicture_;
    ui::Rect previewBounds_;  // the preview layer's bounds, for the tracker's thread
    // Touched on the tracker's thread only.
    double lowestY_ = 1.0;
    double highestY_ = -1.0;
};

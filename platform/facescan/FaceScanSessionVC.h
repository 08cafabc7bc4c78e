#pragma once
// The face-scan engine's scan screen: the front camera's live picture (mirrored), an oval to
// hold the face in and a guidance text. A scan needs a face held still in the oval from afar,
// then again from close by; what was seen (landmark tracks, face crops) becomes the face map,
// and a few camera frames the audit trail, the last the sample photo. The result goes to the
// face-map processor, and the screen waits for its one answer: succeed and cancel close it,
// retry starts a new scan. Time-out, cancel, the app leaving the foreground and a camera that
// stops end the scan with their session status.
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Timer.h"
#include "platform/facescan/FaceAnalyzer.h"
#include "platform/facescan/FaceMap.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace av {
class CaptureSession;
class VideoDataOutput;
}  // namespace av
namespace dispatch {
class SerialQueue;
}
namespace ui {
class Button;
class GradientLayer;
class Label;
class ShapeLayer;
class View;
}  // namespace ui

namespace facescan {

class FaceScanSDK;
class ZoomSessionDelegate;
class ZoomFaceMapProcessorDelegate;
struct ZoomSessionResult;

inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";

class FaceScanSessionVC final : public ui::ViewController {
public:
    enum class Phase { Starting, Far, Near, Waiting, Closed };

    FaceScanSessionVC(std::weak_ptr<FaceScanSDK> sdk, std::weak_ptr<ZoomSessionDelegate> delegate,
                      std::weak_ptr<ZoomFaceMapProcessorDelegate> faceMapProcessor);
    ~FaceScanSessionVC() override;
    std::string className() const override { return "FaceScanSessionVC"; }

    void loadView() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    Phase phase() const { return phase_; }
    const std::shared_ptr<ui::Label>& guidanceLabel() const { return guidance_; }
    // The panel behind the guidance text (the feedback gradient), above the oval.
    const std::shared_ptr<ui::View>& guidanceBanner() const { return banner_; }
    // The oval on the screen (the view's coordinates), as last laid out.
    const ui::Rect& ovalFrame() const { return ovalFrame_; }
    // The audit trail frames the next face map will carry, and the face map's crops so far.
    std::size_t auditFrameCount() const { return audit_.size(); }
    std::size_t cropCount() const { return map_.crops.size(); }
    const std::shared_ptr<ui::Button>& cancelButton() const { return cancel_; }
    // The camera's session while scanning (tests pump its frames).
    std::shared_ptr<av::CaptureSession> captureSession() const { return session_; }
    // Waits until the frames handed over so far are analysed; their outcome is then queued on
    // the main queue.
    void waitUntilAnalysed() const;
    // Whether the camera's picture is on the screen yet.
    bool showsCameraPicture() const;

    // The scan's frame, where the face is held: an oval in the upright picture's pixels.
    struct Oval {
        double cx, cy, rx, ry;
    };
    static Oval ovalFor(int width, int height);
    // How far the face moved from `before` to `after`, in face widths: the shift of its
    // landmarks' centroid and the change of their spread about it.
    static double movement(const FaceObservation& after, const FaceObservation& before);
    // A face that moves less than this from one frame to the next holds still.
    static constexpr double kStillLimit = 0.03;

    // Why the latest frame does not count towards a hold, as the guidance tells the applicant.
    enum class Problem { None, NoFace, TooDark, OffCentre, TooSmall, TooClose, TurnedAway, Moving };
    Problem problem() const { return problem_; }
    // The problem in a few words for logs ("no face in the front camera's picture"); empty for None.
    static std::string describe(Problem problem);

    // Texts, by the situation they guide.
    static constexpr const char* kNoFaceText = "Show your face to the camera";
    static constexpr const char* kDarkText = "Find a brighter place";
    static constexpr const char* kCentreText = "Center your face in the oval";
    static constexpr const char* kCloserText = "Come closer";
    static constexpr const char* kBackText = "Move back a little";
    static constexpr const char* kHoldText = "Hold still";
    static constexpr const char* kFacingText = "Look straight at the camera";
    static constexpr const char* kCheckingText = "Checking...";

    // Called by the result callback with its one answer (main thread).
    void answer(const std::string& what);

private:
    class FrameDelegate;
    friend class FrameDelegate;
    struct Seen {
        av::FramePtr frame;
        FaceObservation face;
    };

    void startScan();
    void stopCamera();
    void analyse(const av::FramePtr& frame);
    void frameAnalysed(const Seen& seen);
    void cameraFailed();
    void finishWithStatus(int status);
    void finishWithFaceMap();
    void post(ZoomSessionResult result);
    void show(const Seen& seen);
    void setGuidance(const std::string& text);
    void setProblem(Problem problem);
    void layoutBanner(const ui::Rect& oval);
    void close();

    std::weak_ptr<FaceScanSDK> sdk_;
    std::weak_ptr<ZoomSessionDelegate> delegate_;
    std::weak_ptr<ZoomFaceMapProcessorDelegate> processor_;
    std::shared_ptr<dispatch::SerialQueue> queue_;
    std::unique_ptr<FaceAnalyzer> analyzer_;  // on queue_ only
    std::shared_ptr<av::CaptureSession> session_;
    std::shared_ptr<av::VideoDataOutput> output_;
    std::shared_ptr<FrameDelegate> frameDelegate_;

    std::shared_ptr<ui::View> picture_;
    std::shared_ptr<ui::View> frameView_;
    std::shared_ptr<ui::View> dimView_;
    std::shared_ptr<ui::ShapeLayer> dim_;  // its mask
    std::shared_ptr<ui::ShapeLayer> ovalLayer_;
    std::shared_ptr<ui::View> banner_;
    std::shared_ptr<ui::GradientLayer> bannerGradient_;
    std::shared_ptr<ui::Label> guidance_;
    std::shared_ptr<ui::Button> cancel_;

    Phase phase_ = Phase::Starting;
    bool started_ = false;
    int holdFrames_ = 0;
    bool wobbled_ = false;   // the hold under way has let one unsteady frame pass
    bool faceSeen_ = false;  // this scan has had a face in view
    dispatch::TimePoint holdStart_{};
    bool holdHalfway_ = false;
    std::optional<FaceObservation> previous_;
    dispatch::TimePoint scanStart_{};
    dispatch::TimePoint lastFrame_{};
    dispatch::Timer timeout_;
    dispatch::Timer cameraWatch_;
    foundation::ObserverToken resignActive_;
    Problem problem_ = Problem::None;
    ui::Rect ovalFrame_;
    FaceMap map_;
    // The hold under way: its frames (first, middle, last) and crops; kept only when it completes.
    std::vector<av::FramePtr> holdAudit_;
    std::vector<FaceMapCrop> holdCrops_;
    std::vector<av::FramePtr> audit_;
    std::string sessionId_;
};

}  // namespace facescan

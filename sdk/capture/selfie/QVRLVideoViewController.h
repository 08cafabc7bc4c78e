#pragma once
// The selfie video screen: hold the face in the frame (stage 1), turn the head sideways (2), nod
// (4), then after a 3 s countdown read the text aloud while the front camera records for 6 s
// (8, 16) until the end (32). Without a face tracker it starts at 8. Stages are published on
// videoStepChangedSignal; the owner listens to the Cancel button, builds the attachment from the
// recorder's converted signal and restarts the screen after a failed recording.
//
// Main thread only; face values come from the tracker's thread and are moved here first.
#include "platform/dispatch/Timer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/rx/Disposable.h"
#include "platform/rx/Subject.h"
#include "sdk/capture/selfie/QVRLFaceTrackerValue.h"
#include "sdk/chat/kit/QVViewController.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ui {
class Button;
class ImageView;
class Label;
class View;
}  // namespace ui
class QVRLFaceTracker;
class QVVideoRecorder;
class QVViewLandmarks;

enum QVSelfieStage : int {
    QVSelfieStageFace = 1,
    QVSelfieStageTurnSideways = 2,
    QVSelfieStageNod = 4,
    QVSelfieStagePrepareRecording = 8,
    QVSelfieStageRecording = 16,
    QVSelfieStageEnded = 32,
};

class QVRLVideoViewController : public QVViewController {
public:
    using Stage = std::optional<int>;  // empty before the first stage

    static constexpr int kWindowSize = 30;
    // The deviation of the turn (stage 2) and of the nod (stage 4) over the window that passes the
    // stage, in degrees.
    static constexpr double kTurnDeviationLimit = 10;
    static constexpr double kNodDeviationLimit = 5;
    static constexpr double kLossInterval = 0.1;
    static constexpr double kInFrameShare = 0.85;

    QVRLVideoViewController(std::shared_ptr<QVVideoRecorder> recorder, std::string readAloud);
    ~QVRLVideoViewController() override;
    std::string className() const override { return "QVRLVideoViewController"; }

    rx::Signal<Stage> videoStepChangedSignal() const { return videoStepChanged_; }
    Stage currentStage() const { return videoStepChanged_.value(); }
    const std::shared_ptr<ui::Button>& cancelButton() const { return cancelButton_; }
    void stopRecording();
    void recordingWasInterrupted();

    bool recordSequenceInProgress() const { return recordSequenceInProgress_.value(); }
    rx::Signal<bool> recordSequenceStatusChanged() const { return recordSequenceInProgress_; }

    const std::shared_ptr<QVRLFaceTracker>& tracker() const { return tracker_; }
    const std::shared_ptr<QVVideoRecorder>& videoRecorder() const { return videoRecorder_; }
    const std::shared_ptr<ui::ImageView>& faceImageView() const { return faceImageView_; }
    const std::shared_ptr<ui::View>& videoCoverView() const { return videoCoverView_; }
    const std::shared_ptr<ui::View>& dimmerView() const { return dimmerView_; }
    const std::shared_ptr<ui::Label>& hintDownLabel() const { return hintDownLabel_; }
    const std::shared_ptr<ui::Label>& hintUpLabel() const { return hintUpLabel_; }
    const std::shared_ptr<ui::Label>& readAloudLabel() const { return readAloudLabel_; }
    const std::shared_ptr<ui::Label>& stepLabel() const { return stepLabel_; }
    const std::shared_ptr<ui::ImageView>& turnFaceGifImageView() const { return turnFaceGifImageView_; }
    const std::shared_ptr<QVViewLandmarks>& viewLandmarksPointPreview() const { return viewLandmarksPointPreview_; }
    // The head-turn window's running deviation (what the stage advance compares).
    double headTurnDeviation() const { return window_.deviation; }

    bool qv_shouldHideStatusBarOnDidAppear() const override { return true; }
    bool shouldAutorotate() const override { return false; }
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;

    void toggleRecording();
    void setAloudHidden(bool hidden);

private:
    struct HeadTurnWindow {
        std::array<double, kWindowSize> ring{};
        std::int32_t index = -1;
        double mean = 0;
        double deviation = 0;
        bool filled = false;
    };

    void registerStepChangeObserver();
    void handleStage(const Stage& stage);
    void startDetectingOnAppearing();
    void setupDetectedFace();
    void startHeadTurnObserver();
    void headTurnValue(const QVRLFaceTrackerValue& value);
    void setupDetectedFaceUI(const QVRLFaceTrackerValue& value);
    void setupCover();
    void setupDimmer();
    void setupCoverMask();
    void setupTurnFaceAnimation();
    void setupHintLabels();
    void setupFaceImageView();
    void setupReadAloudLabel();
    void setupCancelButton();
    void setGifWithName(const std::string& name, bool repeats);
    void setHint(const std::string& text);
    void showTextAndPrepareRecording();
    // False when no recording could start; the recorder reports it.
    bool startRecording();
    void endRecordingTicker();
    void setRecordSequenceInProgress(bool inProgress);
    bool isTrackedInFrame(const QVRLFaceTrackerValue& value) const;
    void sendStage(int stage) { videoStepChanged_.sendNext(stage); }

    std::shared_ptr<QVVideoRecorder> videoRecorder_;
    std::string readAloud_;
    rx::BehaviorSubject<bool> recordSequenceInProgress_{false};
    rx::BehaviorSubject<Stage> videoStepChanged_{std::nullopt};
    std::shared_ptr<ui::Button> cancelButton_;
    std::shared_ptr<QVRLFaceTracker> tracker_;
    std::shared_ptr<ui::ImageView> faceImageView_;
    std::shared_ptr<ui::View> videoCoverView_;
    std::shared_ptr<ui::Label> hintDownLabel_;
    std::shared_ptr<ui::Label> hintUpLabel_;
    std::shared_ptr<ui::Label> readAloudLabel_;
    std::shared_ptr<ui::ImageView> turnFaceGifImageView_;
    std::shared_ptr<ui::View> dimmerView_;
    std::shared_ptr<ui::Label> stepLabel_;
    std::shared_ptr<QVViewLandmarks> viewLandmarksPointPreview_;

    // Texts looked up at creation.
    std::string stepTexts_[3];
    std::string hintRecord_, hintHorizontal_, hintVertical_, hintRead_;

    HeadTurnWindow window_;
    double faceLossTime_ = 0;  // seconds on the shared clock; 0: the face is not lost
    bool tapsTaken_ = false;
    bool recordingTickerRunning_ = false;
    rx::Subject<QVRLFaceTrackerValue> faceValues_;  // the face values that passed the pipeline
    rx::DisposablePtr stageSubscription_;
    rx::DisposablePtr facePipeline_;
    rx::DisposablePtr headTurnSubscription_;
    dispatch::Timer countdownTimer_;
    dispatch::Timer recordingTimer_;
    std::optional<foundation::ObserverToken> becameActive_;
};

#pragma once
// Runs one attachment scenario on the chat's navigation controller: one screen per capture step
// in server order (the document camera for a photo step, the turn-document hint for an
// instruction step, the video step flow for a video step), a preview for every captured item,
// and the list of accepted items on photoSignal() once it is complete. The owner uploads the list
// and reports the upload back through QVUploadProgress, shown on the preview. Every call into
// the document tracker runs on one serial operation queue.
//
// Threads: start() and the camera's photo() may come from any thread; screens are made, pushed
// and removed on the main thread; the scenario and its steps are read on their own context.
#include "platform/rx/Subject.h"
#include "sdk/capture/camera/QVCustomCameraViewController.h"
#include "sdk/capture/preview/QVHintViewController.h"
#include "sdk/capture/preview/QVPreviewPhotoViewController.h"
#include "sdk/capture/scenario/QVVideoStepFlow.h"
#include "sdk/chat/kit/QVSceneCoordinator.h"
#include "sdk/chat/scene/QVCaptureScene.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dispatch {
class OperationQueue;
}
class QVAttachmentStepScenario;

class QVPhotoScenarioSceneCoordinator final : public QVSceneCoordinator,
                                              public QVCaptureScene,
                                              public QVUploadProgress,
                                              public QVCustomCameraViewControllerDelegate,
                                              public QVPreviewPhotoViewControllerDelegate,
                                              public QVHintViewControllerDelegate,
                                              public QVScenarioVideoHost {
public:
    // Makes the chat scene start this coordinator for attachment scenarios.
    static void install();

    QVPhotoScenarioSceneCoordinator();
    ~QVPhotoScenarioSceneCoordinator() override;
    const char* className() const override { return "QVPhotoScenarioSceneCoordinator"; }

    // QVCaptureScene.
    void setPhotoScenario(const std::shared_ptr<QVAttachmentScenario>& scenario) override;
    void start() override;
    rx::Signal<QVAttachmentList> photoSignal() override { return photoSubject_.signal(); }
    // Stops recognition, ends the signal as cancelled and removes the capture screens.
    void endScene() override;

    // Removes the capture screens (a liveness screen on top is popped instead), on the main thread.
    void dismissScene() override;
    std::shared_ptr<QVBaseNavigationController> navigationController() override {
        return QVSceneCoordinator::navigationController();
    }

    // QVCustomCameraViewControllerDelegate.
    void photo(std::shared_ptr<QVMediaAttachment> attachment) override;
    void photoWithError(const foundation::Error& error) override;
    void photoCancel() override { cancel(); }
    void startDocumentRecognitionFor(std::vector<std::string> masks, std::shared_ptr<av::CaptureSession> session,
                                     std::shared_ptr<ui::View> quadrangleView,
                                     std::function<void(bool)> didEndRecognition,
                                     std::function<void(bool)> setupCompletion) override;
    void stopRecognition() override;

    // QVPreviewPhotoViewControllerDelegate.
    void acceptPhoto(std::shared_ptr<QVMediaAttachment> attachment) override;
    void cancelUpload() override {}  // the upload goes on: no cancel is offered

    // QVHintViewControllerDelegate.
    void hintVcDone() override { nextStep(); }

    // QVUploadProgress, on the main thread.
    void uploadStarted() override;
    void uploadProgress(double fraction) override;
    void uploadCompleted() override;
    void uploadFailed(std::function<void()> retry) override;

    // QVScenarioVideoHost.
    std::string textToRead() const override;
    std::shared_ptr<QVAttachmentScenario> photoScenario() const override;
    void addCaptureScreen(const std::shared_ptr<ui::ViewController>& screen) override;
    void showPreview(std::shared_ptr<QVMediaAttachment> attachment) override { showPreviewWithAttach(attachment); }
    void cancel() override;
    // The liveness screen's request was refused as unauthorized: the next token update (the
    // host's answer to the expiration) calls `completion` with true, then the session reconnects.
    void handleUnauthorized(std::function<void(bool)> completion) override;

    std::uint64_t stepSequenceNumber() const { return stepSequenceNumber_.load(); }
    std::uint64_t attachCount() const { return attachCount_; }
    // Main thread.
    const QVAttachmentList& attachmentsToSend() const { return attachmentsToSend_; }
    std::shared_ptr<QVAttachmentStepScenario> currentStep() const;
    const std::shared_ptr<dispatch::OperationQueue>& nqOperationQueue() const { return nqOperationQueue_; }

private:
    // What the screens need of a step, read on the scenario's context.
    struct StepInfo {
        enum class Kind { Photo, TurnDocument, Video, Other } kind = Kind::Other;
        std::string displayText;
        std::string maskId;
        std::string documentMask;
        long orientation = 1;
    };

    void nextStep();
    void show(const StepInfo& step);
    void showCamera(const StepInfo& step);
    void showHintTurnDocument(const StepInfo& step);
    void showVideoController();
    void showPreviewWithAttach(std::shared_ptr<QVMediaAttachment> attachment);
    void addAttachment(std::shared_ptr<QVMediaAttachment> attachment);
    void removeAttemptMovies();
    QVPreviewPhotoViewController* previewPhotoViewController();
    bool isCaptureScreen(const ui::ViewController& controller) const;
    long orientationFromCurrentStep() const;
    static ui::Image imageById(const std::string& id);
    std::shared_ptr<QVPhotoScenarioSceneCoordinator> self();

    rx::Subject<QVAttachmentList> photoSubject_;
    std::shared_ptr<dispatch::OperationQueue> nqOperationQueue_;
    mutable std::mutex mutex_;  // the scenario, the current step and its snapshot
    std::shared_ptr<QVAttachmentScenario> photoScenario_;
    std::shared_ptr<QVAttachmentStepScenario> currentStep_;
    StepInfo currentInfo_;
    std::atomic<std::uint64_t> stepSequenceNumber_{0};
    std::uint64_t attachCount_ = 0;
    QVAttachmentList attachmentsToSend_;
    std::weak_ptr<QVPreviewPhotoViewController> currnetPreview_;
    // The movies this attempt previewed (main thread); removed from "temp" when the scene ends.
    std::vector<std::filesystem::path> attemptMovies_;
    std::shared_ptr<QVVideoStepFlow> videoFlow_;
    std::vector<std::weak_ptr<ui::ViewController>> videoScreens_;
};

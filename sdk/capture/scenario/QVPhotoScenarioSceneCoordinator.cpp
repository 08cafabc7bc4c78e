/*
 * Walks the steps of an attachment scenario, pushes a screen for each and collects the accepted
 * items. nextStep() reads a step in the scenario's own block, stores it and goes to the main queue
 * to show it. A captured item passes through a preview; accepting it adds it to the list and moves
 * on, and the full list goes out on photoSubject_. The upload calls then drive the preview on top,
 * until completion or an error takes the capture screens off the stack. mutex_ guards the scenario
 * and the current step, which are used from different queues.
 */
#include "sdk/capture/scenario/QVPhotoScenarioSceneCoordinator.h"

#include "contracts/QVDocumentTrackerProtocol.h"
#include "contracts/QVLiveness3DProtocol.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/AlertController.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/chat/kit/QVScreenTheme.h"
#include "sdk/chat/kit/QVUIExtensions.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVAttachmentStepScenario.h"
#include "sdk/core/datamodel/QVTakePhotoStep.h"
#include "sdk/core/datamodel/QVTakeVideoStep.h"
#include "sdk/core/datamodel/QVTurnDocumentStep.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/upload/QVMediaAttachment.h"

#include <utility>

namespace {

// Work is queued even when the caller is on the main thread, so there it runs after the current
// call has returned.
void onMain(std::function<void()> work) { dispatch::mainQueue()->async(std::move(work)); }

foundation::Error noVideoScreenError() {
    return foundation::Error::withDescription(kQVErrorDomain, QVErrorNotAllowed, "No video screen is available");
}

}  // namespace

// The chat scene is handed a function that makes this scene, so it can open the capture without
// knowing this class.
void QVPhotoScenarioSceneCoordinator::install() {
    QVChatSceneCoordinator::setCaptureSceneMaker([](std::shared_ptr<QVBaseNavigationController> navigation) {
        return QVSceneCoordinator::sceneWith<QVPhotoScenarioSceneCoordinator>(std::move(navigation));
    });
}

QVPhotoScenarioSceneCoordinator::QVPhotoScenarioSceneCoordinator()
    : nqOperationQueue_(dispatch::OperationQueue::create("qv.capture.tracker")) {}

QVPhotoScenarioSceneCoordinator::~QVPhotoScenarioSceneCoordinator() = default;

// shared_from_this() needs a shared_ptr that already owns the object, so nothing that calls self()
// may run in the constructor.
std::shared_ptr<QVPhotoScenarioSceneCoordinator> QVPhotoScenarioSceneCoordinator::self() {
    return std::static_pointer_cast<QVPhotoScenarioSceneCoordinator>(shared_from_this());
}

void QVPhotoScenarioSceneCoordinator::setPhotoScenario(const std::shared_ptr<QVAttachmentScenario>& scenario) {
    std::lock_guard lock(mutex_);
    photoScenario_ = scenario;
}

std::shared_ptr<QVAttachmentScenario> QVPhotoScenarioSceneCoordinator::photoScenario() const {
    std::lock_guard lock(mutex_);
    return photoScenario_;
}

std::shared_ptr<QVAttachmentStepScenario> QVPhotoScenarioSceneCoordinator::currentStep() const {
    std::lock_guard lock(mutex_);
    return currentStep_;
}

// Empty for photo and hint steps, whose text is a caption and not something to read aloud.
std::string QVPhotoScenarioSceneCoordinator::textToRead() const {
    std::lock_guard lock(mutex_);
    return currentInfo_.kind == StepInfo::Kind::Video ? currentInfo_.displayText : std::string{};
}

long QVPhotoScenarioSceneCoordinator::orientationFromCurrentStep() const {
    std::lock_guard lock(mutex_);
    return currentInfo_.orientation;
}

// ---- Walking the steps ----

void QVPhotoScenarioSceneCoordinator::start() {
    const auto scenario = photoScenario();
    if (!scenario) return;
    std::uint64_t count = 0;
    // The call waits for the block, which is why count can be captured by reference. Steps that
    // only ask to turn the document yield no item and are not counted: photo, turn, photo gives 2.
    scenario->performAndWait([&] {
        for (const auto& step : scenario->orderedSteps())
            if (qv_cast<QVTakePhotoStep>(step) || qv_cast<QVTakeVideoStep>(step)) ++count;
    });
    // The count has to be set before the first step is shown, since addAttachment() drops items
    // while it is 0.
    attachCount_ = count;
    attachmentsToSend_.reserve(count);
    nextStep();
}

void QVPhotoScenarioSceneCoordinator::nextStep() {
    const auto scenario = photoScenario();
    if (!scenario) return;
    // Only a weak reference goes into the queued blocks, so a step still waiting does not keep a
    // finished scene alive.
    std::weak_ptr<QVPhotoScenarioSceneCoordinator> weak = self();
    scenario->perform([weak, scenario] {
        const auto coordinator = weak.lock();
        if (!coordinator) return;
        const auto steps = scenario->orderedSteps();
        // The index moves on here, where it is read, so two quick calls show two steps, never one twice.
        std::uint64_t index = coordinator->stepSequenceNumber_.load();
        // A failed exchange loads the current value into index, so the bound is tested again
        // before the next try. With two steps and index 1, the winner takes step 1 and stores 2;
        // the loser then sees 2 and returns.
        do {
            if (index >= steps.size()) return;
        } while (!coordinator->stepSequenceNumber_.compare_exchange_weak(index, index + 1));
        const auto& step = steps[index];
        // The fields are copied while still inside the scenario's block, so the main queue works
        // on plain values and does not read the model object.
        StepInfo info;
        info.displayText = step->displayText();
        info.maskId = step->maskId();
        // Portrait becomes 1 and any other value becomes 3, the numbers the screens take for their
        // orientation.
        info.orientation = step->orientation() == QVStepOrientationPortrait ? 1 : 3;
        if (const auto photo = qv_cast<QVTakePhotoStep>(step)) {
            info.kind = StepInfo::Kind::Photo;
            info.documentMask = photo->documentMask();
        } else if (qv_cast<QVTurnDocumentStep>(step)) {
            info.kind = StepInfo::Kind::TurnDocument;
        } else if (qv_cast<QVTakeVideoStep>(step)) {
            info.kind = StepInfo::Kind::Video;
        }
        {
            // Stored before the screen is queued, so a screen asking for the orientation or the
            // text finds its own step.
            std::lock_guard lock(coordinator->mutex_);
            coordinator->currentStep_ = step;
            coordinator->currentInfo_ = info;
        }
        onMain([weak, info] {
            if (const auto coordinator = weak.lock()) coordinator->show(info);
        });
    });
}

void QVPhotoScenarioSceneCoordinator::show(const StepInfo& step) {
    switch (step.kind) {
        case StepInfo::Kind::Photo:
            showCamera(step);
            break;
        case StepInfo::Kind::TurnDocument:
            showHintTurnDocument(step);
            break;
        case StepInfo::Kind::Video:
            showVideoController();
            break;
        case StepInfo::Kind::Other:
            break;
    }
}

// A cached image wins over the one supplied by the session. An empty id gives a null image without
// any lookup.
ui::Image QVPhotoScenarioSceneCoordinator::imageById(const std::string& id) {
    if (id.empty()) return {};
    if (const auto cache = QVFileCache::instance()) {
        ui::Image cached = cache->getImage(id);
        if (!cached.isNull()) return cached;
    }
    return QVSessionValues::imageNamed(id);
}

void QVPhotoScenarioSceneCoordinator::showCamera(const StepInfo& step) {
    std::vector<std::string> masks;
    // A step without a mask passes an empty list, not a list holding an empty name.
    if (!step.documentMask.empty()) masks.push_back(step.documentMask);
    auto camera = std::make_shared<QVCustomCameraViewController>(step.displayText, imageById(step.maskId),
                                                                 step.orientation, std::move(masks));
    camera->setDelegate(self());
    push(camera);
}

void QVPhotoScenarioSceneCoordinator::showHintTurnDocument(const StepInfo& step) {
    auto hint = std::make_shared<QVHintViewController>(imageById(step.maskId), step.displayText, step.orientation);
    hint->setDelegate(self());
    push(hint);
}

void QVPhotoScenarioSceneCoordinator::showVideoController() {
    // The flow is made at the first video step and kept for later ones. When none can be made, the
    // scene ends with an error instead of stopping on a step with no screen.
    if (!videoFlow_) videoFlow_ = QVVideoStepFlow::make();
    if (!videoFlow_) {
        photoWithError(noVideoScreenError());
        return;
    }
    videoFlow_->open(self());
}

void QVPhotoScenarioSceneCoordinator::showPreviewWithAttach(std::shared_ptr<QVMediaAttachment> attachment) {
    std::weak_ptr<QVPhotoScenarioSceneCoordinator> weak = self();
    onMain([weak, attachment = std::move(attachment)] {
        const auto coordinator = weak.lock();
        if (!coordinator) return;
        // Each movie that reaches a preview is noted, retaken ones too, so that all of them can be
        // removed when the attempt ends.
        if (attachment && attachment->videoUrl()) coordinator->attemptMovies_.push_back(*attachment->videoUrl());
        auto preview =
            std::make_shared<QVPreviewPhotoViewController>(attachment, coordinator->orientationFromCurrentStep());
        // Kept so that the failure alert can find this preview later, even when another screen is
        // on top.
        coordinator->currnetPreview_ = preview;
        preview->setDelegate(coordinator);
        coordinator->push(preview);
    });
}

// Screens are remembered weakly: the list serves to recognise them on dismissal and does not keep
// them alive.
void QVPhotoScenarioSceneCoordinator::addCaptureScreen(const std::shared_ptr<ui::ViewController>& screen) {
    if (screen) videoScreens_.push_back(screen);
}

// ---- Items ----

void QVPhotoScenarioSceneCoordinator::photo(std::shared_ptr<QVMediaAttachment> attachment) {
    showPreviewWithAttach(std::move(attachment));
}

// The item is added first. If it completes the set, the list is sent, and nextStep() returns
// quietly when no steps are left.
void QVPhotoScenarioSceneCoordinator::acceptPhoto(std::shared_ptr<QVMediaAttachment> attachment) {
    addAttachment(std::move(attachment));
    nextStep();
}

void QVPhotoScenarioSceneCoordinator::addAttachment(std::shared_ptr<QVMediaAttachment> attachment) {
    if (attachCount_ == 0 || !attachment) return;
    // Once the list is full, another accept replaces the last item and sends the list again. With
    // a count of 2 and A, B held, accepting C sends A, C; this is how a photo is sent anew after a
    // failed upload.
    if (attachmentsToSend_.size() >= attachCount_)
        attachmentsToSend_.back() = std::move(attachment);
    else
        attachmentsToSend_.push_back(std::move(attachment));
    if (attachmentsToSend_.size() == attachCount_) photoSubject_.sendNext(attachmentsToSend_);
}

// ---- Ending ----

void QVPhotoScenarioSceneCoordinator::photoWithError(const foundation::Error& error) {
    // Subscribers hear of the error first; the screens go later, in a block on the main queue.
    photoSubject_.sendError(error);
    dismissScene();
}

void QVPhotoScenarioSceneCoordinator::cancel() { photoWithError(qv_cancelled()); }

// The tracker is told to stop before the scene ends as cancelled.
void QVPhotoScenarioSceneCoordinator::endScene() {
    stopRecognition();
    cancel();
}

// The camera, preview and hint are known by type, the video screens by address. A screen that is
// already gone locks to null and matches nothing.
bool QVPhotoScenarioSceneCoordinator::isCaptureScreen(const ui::ViewController& controller) const {
    if (dynamic_cast<const QVCustomCameraViewController*>(&controller) ||
        dynamic_cast<const QVPreviewPhotoViewController*>(&controller) ||
        dynamic_cast<const QVHintViewController*>(&controller))
        return true;
    for (const auto& weak : videoScreens_)
        if (weak.lock().get() == &controller) return true;
    return false;
}

void QVPhotoScenarioSceneCoordinator::dismissScene() {
    const auto navigation = navigationController();
    // The block holds the scene strongly, so it lives until the stack has been cleaned up.
    auto coordinator = self();
    onMain([coordinator, navigation] {
        // With a liveness screen on top, that screen alone is popped and the block ends here.
        if (const auto* top = navigation->topViewController(); top && dynamic_cast<const QVLiveness3DProtocol*>(top)) {
            qv_popViewControllerAnimated(*navigation, true, true);
            return;
        }
        std::vector<std::shared_ptr<ui::ViewController>> kept;
        for (const auto& controller : navigation->viewControllers())
            if (!coordinator->isCaptureScreen(*controller)) kept.push_back(controller);
        // The stack is replaced only when something was filtered out, which avoids a pointless
        // animated change. Chat, camera, preview becomes chat.
        if (kept.size() != navigation->viewControllers().size()) navigation->setViewControllers(std::move(kept), true);
        coordinator->removeAttemptMovies();
    });
}

void QVPhotoScenarioSceneCoordinator::removeAttemptMovies() {
    // The attempt has ended: an uploaded movie has its copy in the video cache, any other is
    // of no further use. Only files inside "temp" are touched.
    const auto cache = QVFileCache::instance();
    if (!cache) return;
    std::error_code ec;
    const auto temp = std::filesystem::weakly_canonical(cache->tempDirectoryPath(), ec);
    // The list is emptied as it is taken, so a second dismissal finds nothing to remove.
    for (const auto& movie : std::exchange(attemptMovies_, {})) {
        // Links and dot segments are resolved before the parent is compared, so a path cannot
        // merely look as if it lay in temp. A file in a subdirectory of temp is skipped too.
        const auto path = std::filesystem::weakly_canonical(movie, ec);
        if (ec || path.parent_path() != temp) continue;
        std::filesystem::remove(path, ec);
    }
}

// ---- Document tracker ----

void QVPhotoScenarioSceneCoordinator::startDocumentRecognitionFor(std::vector<std::string> masks,
                                                                  std::shared_ptr<av::CaptureSession> session,
                                                                  std::shared_ptr<ui::View> quadrangleView,
                                                                  std::function<void(bool)> didEndRecognition,
                                                                  std::function<void(bool)> setupCompletion) {
    // The block owns its arguments and does not refer to the scene, so it can run after the scene
    // has gone. setUp is called on this queue, not on the main one.
    nqOperationQueue_->addOperation([masks = std::move(masks), session = std::move(session),
                                     view = std::move(quadrangleView), ended = std::move(didEndRecognition),
                                     setUp = std::move(setupCompletion)] {
        bool recognising = false;
        if (const auto tracker = QVFacade::documentTracker()) {
            // The masks come first because the next question depends on them; the session is set
            // up before recognition starts. With no tracker or no recognisable document, setUp
            // gets false.
            tracker->setDocumentMasks(masks);
            if (tracker->canRecognizeAnyDocument()) {
                tracker->setupForSession(session, view, ended);
                tracker->startRecognition();
                recognising = true;
            }
        }
        if (setUp) setUp(recognising);
    });
}

void QVPhotoScenarioSceneCoordinator::stopRecognition() {
    // Goes through the same queue as the start, and clears the masks before stopping.
    nqOperationQueue_->addOperation([] {
        if (const auto tracker = QVFacade::documentTracker()) {
            tracker->setDocumentMasks({});
            tracker->stopRecognition();
        }
    });
}

// ---- Upload ----

QVPreviewPhotoViewController* QVPhotoScenarioSceneCoordinator::previewPhotoViewController() {
    // Null when another kind of screen is on top, in which case the upload calls leave the screens
    // alone.
    return dynamic_cast<QVPreviewPhotoViewController*>(navigationController()->topViewController());
}

void QVPhotoScenarioSceneCoordinator::uploadStarted() {
    if (auto* preview = previewPhotoViewController()) preview->setupUploading(true);
}

void QVPhotoScenarioSceneCoordinator::uploadProgress(double fraction) {
    if (auto* preview = previewPhotoViewController()) preview->setProgress(static_cast<float>(fraction));
}

void QVPhotoScenarioSceneCoordinator::uploadCompleted() {
    // Completion is sent before the dismissal is queued, so subscribers hear of it while the
    // screens are still up.
    photoSubject_.sendCompleted();
    dismissScene();
}

// The retry function is not used. The preview leaves its uploading state and the bar is emptied,
// and OK in the alert enables the buttons, so a new accept starts the next try.
void QVPhotoScenarioSceneCoordinator::uploadFailed(std::function<void()> /*retry*/) {
    if (auto* preview = previewPhotoViewController()) {
        preview->setupUploading(false);
        preview->setProgress(0);
    }
    auto alert = std::make_shared<ui::AlertController>("", qv_screenText("alert_upload_failed_message"));
    ui::AlertAction ok;
    ok.title = qv_screenText("alert_ok");
    ok.style = ui::AlertActionStyle::Default;
    if (const auto color = qv_screenColors()->alertPositive()) qv_setTitleTextColor(ok, *color);
    std::weak_ptr<QVPhotoScenarioSceneCoordinator> weak = self();
    // Both the scene and the preview may have gone by the time OK is tapped, and then the tap does
    // nothing more than close the alert.
    ok.handler = [weak](const ui::AlertAction&) {
        if (const auto coordinator = weak.lock())
            if (const auto preview = coordinator->currnetPreview_.lock()) preview->enableButtonsInteraction();
    };
    alert->addAction(std::move(ok));
    const auto navigation = navigationController();
    onMain([navigation, alert] {
        // Follows the chain of presented screens to its end, since one that is already presenting
        // cannot present the alert as well.
        ui::ViewController* presenter = navigation.get();
        while (presenter->presentedViewController()) presenter = presenter->presentedViewController();
        presenter->presentViewController(alert, true);
    });
}

// ---- Liveness ----

void QVPhotoScenarioSceneCoordinator::handleUnauthorized(std::function<void(bool)> completion) {
    // take(1) limits this to the next token. The caller is told first and the engine reconnects
    // afterwards; until a token arrives, completion is not called.
    QVSessionValues::tokenUpdateSignal().take(1).subscribeNext([completion](const std::string&) {
        if (completion) completion(true);
        if (const auto engine = QVEngine::instance()) engine->forceReconnect();
    });
}

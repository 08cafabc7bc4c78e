/*
 * Runs the video step of a scenario by choosing a capture screen and turning what that screen
 * reports into calls on the scenario host. Opening stores the host, tries the 3D liveness screen
 * first and otherwise pushes a selfie screen over a new recorder. Recorder outcomes arrive through
 * subscriptions and hop to the main queue before they touch a screen or the host. Liveness
 * outcomes arrive through the delegate methods, one of which can swap in the selfie screen later.
 * The host is held weakly throughout, so each entry point locks it again and copes with its
 * absence.
 */
#include "sdk/capture/selfie/QVSelfieVideoFlow.h"

#include "contracts/QVLiveness3DProtocol.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Environment.h"
#include "platform/ui/Button.h"
#include "sdk/capture/scenario/QVLivenessLookup.h"
#include "sdk/capture/selfie/QVRLVideoViewController.h"
#include "sdk/capture/selfie/QVSelfieDebugPhoto.h"
#include "sdk/capture/selfie/QVVideoRecorder.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/chat/kit/QVUIExtensions.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/upload/QVMediaAttachment.h"

// The maker builds a fresh flow on each call. It has to be owned by a shared_ptr, because the
// liveness screen gets its delegate through weak_from_this(), which is empty for an object that no
// shared_ptr owns.
void QVSelfieVideoFlow::install() {
    QVVideoStepFlow::setMaker([] { return std::make_shared<QVSelfieVideoFlow>(); });
}

// Ends delivery from the recorders, which can outlive the flow because the Cancel action holds its
// recorder strongly. Blocks already queued on the main queue still run, but they captured only
// weak pointers and never the flow itself.
QVSelfieVideoFlow::~QVSelfieVideoFlow() {
    for (const auto& s : subscriptions_) s->dispose();
}

void QVSelfieVideoFlow::open(const std::shared_ptr<QVScenarioVideoHost>& host) {
    // Stored before anything else, because both ways of opening a screen read the host from this
    // field and not from the parameter.
    host_ = host;
    if (openLiveness3DIfPossible()) return;
    const auto screen = createVideoController();
    if (const auto navigation = host->navigationController()) {
        host->addCaptureScreen(screen);
        navigation->pushViewController(screen, true);
    }
}

// Also used as the fallback when a liveness screen fails to start, so it only builds and wires the
// screen; the caller registers it with the host and shows it. With the host already gone the text
// to read is empty.
std::shared_ptr<QVRLVideoViewController> QVSelfieVideoFlow::createVideoController() {
    const auto host = host_.lock();
    auto recorder = std::make_shared<QVVideoRecorder>();
    auto screen = std::make_shared<QVRLVideoViewController>(recorder, host ? host->textToRead() : std::string());
    std::weak_ptr<QVScenarioVideoHost> weakHost = host_;
    // The Cancel button belongs to the screen and its action holds the recorder. A strong screen
    // pointer in the recorder's subscriptions or in that action would close a cycle, and neither
    // object would be released.
    std::weak_ptr<QVRLVideoViewController> weakScreen = screen;
    // Each outcome with the screen's stage at that moment; outcomes come on platform threads.
    subscriptions_.push_back(
        recorder->convertedSignal().subscribeNext([weakHost, weakScreen](const QVVideoRecorder::ConvertedValue& url) {
            // The weak pointers are locked inside the queued block, not before it, because the
            // screen or the host can go away between the platform thread's call and the main
            // thread's turn.
            dispatch::mainQueue()->async([weakHost, weakScreen, url] {
                const auto s = weakScreen.lock();
                const auto h = weakHost.lock();
                if (!s) return;
                if (!url) {
                    s->recordingWasInterrupted();
                } else if (s->currentStage() == QVSelfieStageEnded && h) {
                    // Reached only for a converted movie while the screen is at its ended stage. A
                    // movie that arrives at another stage opens no preview.
                    h->showPreview(QVMediaAttachment::attachWithVideoUrl(*url));
                }
            });
        }));
    // A recording that cannot start (no front camera or microphone) ends the scenario with its error.
    subscriptions_.push_back(recorder->failedToStartSignal().subscribeNext([weakHost](const foundation::Error& error) {
        dispatch::mainQueue()->async([weakHost, error] {
            if (const auto h = weakHost.lock()) h->photoWithError(error);
        });
    }));
    screen->cancelButton()->addAction(ui::ControlEvent::TouchUpInside, [recorder, weakScreen, weakHost](ui::Control&) {
        // The flag has to be set before the recording stops. The recorder reads it when the movie
        // output finishes, possibly on another thread, and a finish that saw it unset would export
        // the movie instead of deleting it.
        recorder->setCancelled(true);
        if (const auto s = weakScreen.lock()) s->stopRecording();
        if (const auto h = weakHost.lock()) h->cancel();
    });
    return screen;
}

// Every check that can fail comes before the screen is registered or pushed. A false result
// therefore leaves the navigation stack untouched, and open() can go on to the selfie screen.
bool QVSelfieVideoFlow::openLiveness3DIfPossible() {
    const auto host = host_.lock();
    const auto screenClass = QVLivenessLookup::livenessScreenClass();
    if (!host || !screenClass) return false;
    const auto screen = screenClass->controllerWithDelegate(weak_from_this());
    const auto navigation = host->navigationController();
    if (!screen || !navigation) return false;
    screen->setLocale(QVSessionValues::locale());
    if (const auto colors = QVSessionValues::colors()) screen->setTheme(colors->liveness3dTheme());
    screen->setTextHandler([](const std::string& key, const std::string&) -> std::optional<std::string> {
        // The engine is looked up on each request and not captured, so the handler does not
        // prolong its life. Without an engine the answer is nullopt.
        const auto engine = QVEngine::instance();
        return engine ? engine->stringForKey(key) : std::nullopt;
    });
    screen->setImageHandler([](const std::string& name) { return QVSessionValues::imageNamed(name); });
    // Captured weakly so that the handler stored in the screen does not keep the scenario host
    // alive.
    std::weak_ptr<QVScenarioVideoHost> weakHost = host;
    screen->setUnauthorizedHandler([weakHost](std::function<void(bool)> completion) {
        if (const auto h = weakHost.lock()) h->handleUnauthorized(std::move(completion));
    });
    host->addCaptureScreen(screen->viewController());
    qv_pushViewController(*navigation, screen->viewController(), true, true);
    return true;
}

// The returned signal tells the liveness screen how the upload went. In the debug photo scenario
// it succeeds at once and nothing is sent; without a host or an engine it fails with the cancelled
// error.
rx::Signal<rx::Unit> QVSelfieVideoFlow::liveness3DWantsToUploadPhotos(
    const std::shared_ptr<QVLiveness3DProtocol>&, const std::vector<std::shared_ptr<QVMediaAttachment>>& photos) {
    if (kDebugPhotoScenario.value()) return rx::Signal<rx::Unit>::just(rx::Unit{});
    const auto host = host_.lock();
    const auto engine = QVEngine::instance();
    if (!host || !engine) return rx::Signal<rx::Unit>::error(qv_cancelled());
    // The reply signal carries numbers that the delegate contract has no use for, so each one
    // becomes a Unit, while errors and completion pass through unchanged.
    return engine->replyToPhotoScenario(host->photoScenario(), photos).signal().map([](const double&) {
        return rx::Unit{};
    });
}

void QVSelfieVideoFlow::liveness3DDidComplete(const std::shared_ptr<QVLiveness3DProtocol>& screen,
                                              const std::optional<foundation::Error>& error) {
    const auto host = host_.lock();
    if (!host) return;
    // Cancellation arrives as an error too, so it is tested first; otherwise a user who backs out
    // would be sent down the photoWithError path.
    if (qv_isCancelled(error)) {
        host->cancel();
    } else if (error) {
        host->photoWithError(*error);
    } else if (kDebugPhotoScenario.value() && screen && screen->samplePhotos() && !screen->samplePhotos()->empty()) {
        // In the debug scenario the upload step sent nothing, so the first sample photo goes to
        // the preview instead of the upload being declared complete. Without sample photos the
        // last branch is taken.
        host->showPreview(screen->samplePhotos()->front());
    } else {
        host->uploadCompleted();
    }
}

// The selfie screen takes the place of the liveness screen in the navigation stack, so going back
// does not lead to a screen that could not start. The error itself is not passed on, since the
// step continues by other means.
void QVSelfieVideoFlow::liveness3DDidFailToInitialize(const std::shared_ptr<QVLiveness3DProtocol>& screen,
                                                      const std::optional<foundation::Error>&) {
    const auto host = host_.lock();
    const auto navigation = host ? host->navigationController() : nullptr;
    if (!navigation) return;
    const auto selfie = createVideoController();
    host->addCaptureScreen(selfie);
    qv_replaceControllersFrom(*navigation, screen ? screen->viewController().get() : nullptr, selfie, true, true);
}

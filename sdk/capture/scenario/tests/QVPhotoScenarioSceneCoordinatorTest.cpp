/*
 * Drives the photo scenario coordinator through whole attempts on a run loop that the tests
 * advance by hand. ScenarioTest starts the coordinator over steps inserted into a store, plays the
 * applicant by pressing buttons on the top screen and plays the owner by calling the upload
 * callbacks, while Outcome collects what the signal carries. ScenarioRoadTest goes from a server
 * event through the chat to an upload received by a local reference service. The facade, the
 * camera registry, the flow maker and the class registry are shared by the whole process, so
 * fixtures and tests must set them before a run and clear them afterwards.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "contracts/QVDocumentTrackerProtocol.h"
#include "contracts/QVLiveness3DProtocol.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/FileLocations.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/capture/preview/QVBottomButton.h"
#include "sdk/capture/scenario/QVLivenessLookup.h"
#include "sdk/capture/scenario/QVPhotoScenarioSceneCoordinator.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/scene/testing/ScenarioRoad.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/datamodel/QVTakePhotoStep.h"
#include "sdk/core/datamodel/QVTakeVideoStep.h"
#include "sdk/core/datamodel/QVTurnDocumentStep.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/engine/testing/RoadEvents.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/events/QVEventManagerDelegate.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/facade/QVChatSceneCoordinatorProtocol.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/network/testing/LoopbackWait.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/settings/KYCSettings_Liveness.h"
#include "sdk/core/store/OCDManager.h"
#include "sdk/core/store/OCDRequestBuilder.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/UploadEndpoint.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The tracker plug-in as the coordinator sees it: records each call and the thread it came on.
class FakeTracker final : public QVDocumentTrackerProtocol {
public:
    // Keeps the callback instead of answering, so a test decides when recognition ends by calling
    // handler(). The call is recorded before the lock is taken because record() locks the same
    // non-recursive mutex.
    void setupForSession(const std::shared_ptr<av::CaptureSession>&, const std::shared_ptr<ui::View>&,
                         std::function<void(bool)> h) override {
        record("setup");
        std::lock_guard lock(mutex_);
        handler_ = std::move(h);
    }
    bool canRecognizeAnyDocument() override {
        record("can");
        std::lock_guard lock(mutex_);
        // An empty mask list is refused whatever `recognises` says, which is how a step without a
        // mask ends up with the manual shutter.
        return recognises && !masks_.empty();
    }
    void startRecognition() override { record("start"); }
    void stopRecognition() override { record("stop"); }
    ui::Color colorQuadrangle() const override { return ui::Color::whiteColor(); }
    void setColorQuadrangle(const ui::Color&) override {}
    std::vector<std::string> documentMasks() const override {
        std::lock_guard lock(mutex_);
        return masks_;
    }
    void setDocumentMasks(const std::vector<std::string>& masks) override {
        // The masks are joined without a separator: {"mrz.*"} is logged as "masks:mrz.*" and an
        // empty list as "masks:", which is the form the expected call lists use.
        std::string text = "masks:";
        for (const auto& m : masks) text += m;
        record(text);
        std::lock_guard lock(mutex_);
        masks_ = masks;
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int callsOnMain() const {
        std::lock_guard lock(mutex_);
        return onMain_;
    }
    // Returns a copy, so the caller runs the callback with the mutex free and the callback may
    // lead to further tracker calls.
    std::function<void(bool)> handler() const {
        std::lock_guard lock(mutex_);
        return handler_;
    }
    // Tests write it without the mutex while the tracker is asked on another thread, hence the
    // atomic.
    std::atomic<bool> recognises{true};

private:
    // Takes the mutex itself, so a caller must not hold it. The name and the thread count change
    // under one lock, which keeps calls() in the order the calls came in.
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
        if (dispatch::isMainThread()) ++onMain_;
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::string> masks_;
    std::function<void(bool)> handler_;
    int onMain_ = 0;
};

// A video step flow that pushes a plain screen and keeps the host it was opened with.
struct FakeVideoFlow final : QVVideoStepFlow {
    // Does what the coordinator expects of a real flow: it reads the text of the current step,
    // registers the screen and then pushes it. Without addCaptureScreen() the screen would stay on
    // the stack when the scenario ends.
    void open(const std::shared_ptr<QVScenarioVideoHost>& h) override {
        host = h;
        texts.push_back(h->textToRead());
        screen = std::make_shared<ui::ViewController>();
        h->addCaptureScreen(screen);
        h->navigationController()->pushViewController(screen, false);
    }
    // Weak, because the test's maker keeps this flow alive and a strong pointer would keep the
    // coordinator alive with it.
    std::weak_ptr<QVScenarioVideoHost> host;
    std::vector<std::string> texts;
    std::shared_ptr<ui::ViewController> screen;
};

// Its setters do nothing; what counts is its type, by which the coordinator tells a liveness
// screen on top of the stack from its other capture screens.
struct FakeLivenessScreen final : ui::ViewController, QVLiveness3DProtocol {
    std::shared_ptr<ui::ViewController> viewController() override { return shared_from_this(); }
    void setLocale(const std::string&) override {}
    void setTheme(std::shared_ptr<QVLiveness3DThemeProtocol>) override {}
    void setTextHandler(TextHandler) override {}
    void setImageHandler(ImageHandler) override {}
    void setUnauthorizedHandler(UnauthorizedHandler) override {}
    // Empty braces give an empty optional, so there is no photo list at all rather than a list
    // with no photos.
    std::optional<std::vector<std::shared_ptr<QVMediaAttachment>>> samplePhotos() const override { return {}; }
};

// Stands for the liveness plug-in being present: only its registration under the dummy class name
// matters, so it has no content.
struct LivenessMarker final : runtime::Object {};
// Stands for the class of the liveness screen in the registry. The answer of canProcess() is fixed
// at construction, so each case registers a new object.
struct FakeLivenessClass final : runtime::ClassOf<FakeLivenessScreen>, QVLiveness3DProtocolClass {
    explicit FakeLivenessClass(bool can) : ClassOf<FakeLivenessScreen>(kQVLiveness3DVCClassName), can_(can) {}
    bool canProcess() override { return can_; }
    std::shared_ptr<QVLiveness3DProtocol> controllerWithDelegate(std::weak_ptr<QVLiveness3DDelegate>) override {
        return std::make_shared<FakeLivenessScreen>();
    }
    bool can_;
};

// One step of a scenario under test. The tests fill it by position, so the order of the fields
// matters; when `landscape` is left out the step is portrait.
struct StepPlan {
    const char* entity;
    std::string text;
    std::string maskId;  // the document (or instruction) type
    std::string documentMask;
    bool landscape = false;
};

// What one attempt sent: a list for each complete acceptance, then an error or the completion. The
// subscriptions write into the fixture's single instance, so a test that runs several attempts
// must clear it before each.
struct Outcome {
    std::vector<QVAttachmentList> lists;
    std::optional<foundation::Error> error;
    bool completed = false;
};

// Holds one store, one window and one navigation controller for a test, while run() may replace
// the coordinator several times. A test that runs more than once therefore has to bring the stack
// back to the root between runs, unless the scenario has already done so.
class ScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running side by side out of each other's directory.
        // Leftovers of an earlier process with the same id are removed first.
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("capture-scenario-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        foundation::FileLocations::setDataDirectory(dir_);
        av::CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        // Cameras left by another test in this process would otherwise compete with the one added
        // below.
        av::DeviceRegistry::shared().removeAll();
        foundation::Error error;
        ASSERT_TRUE(av::DeviceRegistry::shared().addCamera(av::DevicePosition::Back, "synthetic:5", &error))
            << error.description();
        // The facade receives this same object, so a test can change the settings after
        // configuration and the liveness lookup follows.
        settings_ = std::make_shared<KYCSettings>();
        QVFacade::configureForApplicant("applicant", "token", "en", "help@example.org", "127.0.0.1:1", nullptr, nullptr,
                                        settings_);
        manager_ = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(), dir_);
        ASSERT_FALSE(manager_->loadStoredData());
        navigation_ = std::make_shared<QVBaseNavigationController>(root_);
        window_.setRootViewController(navigation_);
        window_.makeKeyAndVisible();
        // Lets the root screen finish appearing before a test pushes anything on top of it.
        loop_.runUntilIdle();
    }
    void TearDown() override {
        // The tracker and the maker outlive the fixture, so they are cleared here; otherwise the
        // next test would start with this test's fakes.
        QVFacade::setDocumentTracker(nullptr);
        QVVideoStepFlow::setMaker({});
        // The hint holds its coordinator, which holds the navigation controller: clear the stack.
        navigation_->setViewControllers({root_}, false);
        // Owners go one at a time with loop time after each, so that the work a removal queued can
        // run. The order is screens, coordinator, window, store: the coordinator holds a scenario
        // that lives in the store's context, so the store must go after it, and the directory goes
        // after the store that was opened on it.
        loop_.advance(1s);
        coordinator_.reset();
        window_.setRootViewController(nullptr);
        loop_.advance(2s);
        manager_.reset();
        loop_.runUntilIdle();
        av::DeviceRegistry::shared().removeAll();
        fs::remove_all(dir_);
    }

    std::shared_ptr<QVAttachmentScenario> makeScenario(const std::vector<StepPlan>& plans) {
        auto context = manager_->mainContext();
        std::shared_ptr<QVAttachmentScenario> scenario;
        // Model objects are created and changed on their context. The call waits for the block, so
        // `scenario` is set by the time it is returned and the references captured by the block
        // stay valid.
        context->performAndWait([&] {
            std::vector<std::shared_ptr<QVAttachmentStepScenario>> steps;
            int index = 0;
            for (const auto& plan : plans) {
                auto step = qv_cast<QVAttachmentStepScenario>(context->insert(plan.entity));
                step->setDisplayText(plan.text);
                if (!plan.maskId.empty()) step->setDocumentType(plan.maskId);
                step->setOrientation(plan.landscape ? QVStepOrientationLandscape : QVStepOrientationPortrait);
                // Numbers the steps 0, 1, 2 in the order of the plans, which becomes the order in
                // which the coordinator walks them.
                step->setSortIndex(index++);
                // Only a photo step has a document mask. For another entity the cast gives null
                // and a mask in the plan is ignored.
                if (const auto photo = qv_cast<QVTakePhotoStep>(step); photo && !plan.documentMask.empty())
                    photo->setDocumentMask(plan.documentMask);
                steps.push_back(step);
            }
            scenario = qv_cast<QVAttachmentScenario>(context->insert(QVAttachmentScenario::entityName()));
            scenario->setSteps(steps);
        });
        return scenario;
    }

    // Starts a coordinator over the scenario and records what its signal carries.
    void run(const std::vector<StepPlan>& steps) {
        // Replaces the coordinator of an earlier run. The subscription comes before start(), so an
        // event sent early, such as the error of a video step without a flow, is not missed.
        coordinator_ = QVSceneCoordinator::sceneWith<QVPhotoScenarioSceneCoordinator>(navigation_);
        coordinator_->setPhotoScenario(makeScenario(steps));
        coordinator_->photoSignal().subscribe([this](const QVAttachmentList& list) { outcome_.lists.push_back(list); },
                                              [this](const foundation::Error& e) { outcome_.error = e; },
                                              [this] { outcome_.completed = true; });
        coordinator_->start();
        settle();
    }

    template <class T>
    T* top() const {
        return dynamic_cast<T*>(navigation_->topViewController());
    }
    // Lets transitions end and the tracker's queue and the capture thread answer.
    void settle() {
        // The first second lets a new screen finish appearing and queue its tracker calls, since
        // an empty queue means nothing before that. The wait then gives real threads time to
        // finish, and the last second runs what they posted back to the main thread. It needs a
        // coordinator, so it can be called only after one has been made.
        loop_.advance(1s);
        qvtest::settle(loop_, [this] { return coordinator_->nqOperationQueue()->operationCount() == 0; });
        loop_.advance(1s);
    }
    // Takes a photo and waits for its preview. It returns false when the camera is not on top or
    // the preview does not come, so callers assert on it before touching the preview.
    bool shoot() {
        auto* camera = top<QVCustomCameraViewController>();
        if (!camera) return false;
        camera->takePhotoButtonPressed();
        loop_.advance(400ms);
        // The result is taken before the final settle(), which goes on until the camera has left
        // and its stop calls have reached the tracker.
        const bool shown = qvtest::settle(loop_, [this] { return top<QVPreviewPhotoViewController>() != nullptr; });
        settle();
        return shown;
    }
    // With no preview on top it presses nothing and only settles. After the last item the preview
    // stays on top, so a second call presses the same button and sends the list again.
    void accept() {
        if (auto* preview = top<QVPreviewPhotoViewController>())
            preview->acceptPhotoButton()->sendActions(ui::ControlEvent::TouchUpInside);
        settle();
    }
    // The root is a plain view controller, so it is recognised by identity and the other screens
    // by their class name.
    std::string topName() const {
        const auto* controller = navigation_->topViewController();
        return controller == root_.get() ? "root" : controller->className();
    }

    fs::path dir_;
    // Declared before the window, the store and the coordinator, so it is destroyed after them and
    // is still there if their destruction uses it.
    dispatch::TestRunLoop loop_;
    ui::Window window_{ui::DeviceProfile::phone8()};
    std::shared_ptr<KYCSettings> settings_;
    std::shared_ptr<OCDManager> manager_;
    std::shared_ptr<ui::ViewController> root_ = std::make_shared<ui::ViewController>();
    std::shared_ptr<QVBaseNavigationController> navigation_;
    std::shared_ptr<QVPhotoScenarioSceneCoordinator> coordinator_;
    Outcome outcome_;
};

TEST_F(ScenarioTest, StepsAreWalkedInServerOrderAndTheListIsSentOnceComplete) {
    struct Case {
        const char* name;
        std::vector<StepPlan> steps;
        std::vector<std::string> screens;  // what the applicant sees, in order
        // The size of each list, in order: {2} is one list with both photos, and {} means that the
        // signal sent none because no step captures anything.
        std::vector<std::size_t> sent;     // sizes of the lists sent
    };
    const Case cases[] = {
        {"two photos",
         {{"QVTakePhotoStep", "Front", "ID_CARD", ""}, {"QVTakePhotoStep", "Back", "ID_CARD", ""}},
         {"QVCustomCameraViewController", "QVPreviewPhotoViewController", "QVCustomCameraViewController",
          "QVPreviewPhotoViewController"},
         {2}},
        {"photo then turn",
         {{"QVTakePhotoStep", "Front", "ID_CARD", ""}, {"QVTurnDocumentStep", "Turn it over", "TURN", ""}},
         {"QVCustomCameraViewController", "QVPreviewPhotoViewController", "QVHintViewController"},
         {1}},
        {"no capture steps", {{"QVTurnDocumentStep", "Turn it over", "TURN", ""}}, {"QVHintViewController"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The navigation controller is shared by the cases, so the screens and results of the last
        // one are cleared before the next coordinator starts.
        outcome_ = {};
        navigation_->setViewControllers({root_}, false);
        run(c.steps);
        std::vector<std::string> seen;
        // The limit stops a walk that would never end. The two-photo case needs five rounds:
        // camera, preview with 0 of 2 accepted, camera, preview with 1 of 2, and the same preview
        // with 2 of 2, which leaves the loop.
        for (int guard = 0; guard < 8; ++guard) {
            // A screen seen in two rounds running is noted once, so the final preview, met again
            // after its acceptance, adds no second entry.
            if (seen.empty() || seen.back() != topName()) seen.push_back(topName());
            if (top<QVCustomCameraViewController>()) {
                ASSERT_TRUE(shoot());
            } else if (top<QVPreviewPhotoViewController>() &&
                       coordinator_->attachmentsToSend().size() < coordinator_->attachCount()) {
                accept();
            } else if (auto* hint = top<QVHintViewController>()) {
                hint->doneButtonPressed();
                settle();
                EXPECT_EQ(topName(), "QVHintViewController") << "past the end nothing more is shown";
                break;
            } else if (top<QVPreviewPhotoViewController>()) {
                break;  // complete: the preview stays for the owner's upload
            }
        }
        EXPECT_EQ(seen, c.screens);
        std::vector<std::size_t> sizes;
        for (const auto& list : outcome_.lists) sizes.push_back(list.size());
        EXPECT_EQ(sizes, c.sent);
        // Asking for a step past the end does not raise the number: with the single turn step it
        // stays 1 although the hint's button was pressed once more.
        EXPECT_EQ(coordinator_->stepSequenceNumber(), c.steps.size());
        EXPECT_FALSE(outcome_.error);
    }
}

TEST_F(ScenarioTest, TrackerIsAskedOffTheMainThreadAndDecidesBetweenAutoAndManual) {
    struct Case {
        const char* name;
        bool tracker;
        std::string documentMask;
        // The calls expected while the camera opens. A known mask goes on to "setup" and "start"
        // and hides the shutter. An empty mask list stops after "can" gives false, and without a
        // tracker nothing is called; in both cases the shutter is shown.
        std::vector<std::string> startCalls;
        bool shutterShown;
    };
    const Case cases[] = {
        {"mask the tracker knows", true, "mrz.*", {"masks:mrz.*", "can", "setup", "start"}, false},
        {"no mask", true, "", {"masks:", "can"}, true},
        {"no tracker plug-in", false, "mrz.*", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        navigation_->setViewControllers({root_}, false);  // the camera before stops its recognition
        // The stop calls of the previous camera have to run before the tracker is replaced, so
        // that they cannot mix with the next case. In the first round there is no coordinator yet
        // and settle() would dereference null.
        if (coordinator_) settle();
        // Made in the case without a tracker too, where its call list must stay empty.
        auto tracker = std::make_shared<FakeTracker>();
        QVFacade::setDocumentTracker(c.tracker ? tracker : nullptr);
        outcome_ = {};
        run({{"QVTakePhotoStep", "Front", "ID_CARD", c.documentMask}});
        auto* camera = top<QVCustomCameraViewController>();
        ASSERT_TRUE(camera);
        EXPECT_EQ(camera->masks().empty(), c.documentMask.empty());
        EXPECT_EQ(tracker->calls(), c.startCalls);
        EXPECT_EQ(!camera->takePhotoButton()->isHidden(), c.shutterShown);
        EXPECT_EQ(tracker->callsOnMain(), 0);
        if (!c.tracker || c.shutterShown) continue;

        // A terminal result: the tracker calls back on the main thread, the photo follows 0.4 s later.
        tracker->handler()(true);
        loop_.runUntilIdle();
        loop_.advance(390ms);
        EXPECT_EQ(topName(), "QVCustomCameraViewController");
        loop_.advance(10ms);
        ASSERT_TRUE(qvtest::settle(loop_, [this] { return top<QVPreviewPhotoViewController>() != nullptr; }));
        settle();
        // The camera left the screen: recognition is stopped, after the start, by an empty mask list.
        const auto calls = tracker->calls();
        // Four calls from the start and two from the stop make six. The assertion also guards the
        // iterator arithmetic below, which needs at least two entries.
        ASSERT_GE(calls.size(), 6u);
        EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"masks:", "stop"}));
        EXPECT_EQ(tracker->callsOnMain(), 0);
    }
}

TEST_F(ScenarioTest, TwoQuickNextStepsShowTwoStepsNeverOneTwice) {
    run({{"QVTurnDocumentStep", "A", "TURN", ""},
         {"QVTurnDocumentStep", "B", "TURN", ""},
         {"QVTurnDocumentStep", "C", "TURN", ""}});
    auto* first = top<QVHintViewController>();
    ASSERT_TRUE(first);
    // Each press asks for the next step, and the second comes before the screen of the first has
    // been pushed. The two requests must take B and C, one each.
    first->doneButtonPressed();
    first->doneButtonPressed();  // a double tap, before any screen moved
    settle();
    std::vector<std::string> texts;
    // The stack also holds the root, which the cast skips. The hints stay on the stack under one
    // another, so the texts show both the order and any step that appeared twice.
    for (const auto& controller : navigation_->viewControllers())
        if (auto* hint = dynamic_cast<QVHintViewController*>(controller.get()))
            texts.push_back(hint->textLabel()->text());
    EXPECT_EQ(texts, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(coordinator_->stepSequenceNumber(), 3u);
}

TEST_F(ScenarioTest, RetakeReturnsToTheStepsCameraWhichAsksForRecognitionAgain) {
    auto tracker = std::make_shared<FakeTracker>();
    // The tracker refuses although the step has a mask, so the camera stays manual and no "setup"
    // or "start" appears among the expected calls.
    tracker->recognises = false;
    QVFacade::setDocumentTracker(tracker);
    run({{"QVTakePhotoStep", "Front", "ID_CARD", "mrz.*"}});
    ASSERT_TRUE(shoot());
    top<QVPreviewPhotoViewController>()->retakePhotoButton()->sendActions(ui::ControlEvent::TouchUpInside);
    settle();
    ASSERT_TRUE(top<QVCustomCameraViewController>());
    EXPECT_TRUE(top<QVCustomCameraViewController>()->session()->isRunning());
    // Three pairs: the camera appears and is refused, it leaves for the preview and clears its
    // masks before stopping, and it returns after the retake and asks again from the beginning.
    EXPECT_EQ(tracker->calls(),
              (std::vector<std::string>{"masks:mrz.*", "can", "masks:", "stop", "masks:mrz.*", "can"}));
    // A retake stays within its step: the number is still 1 and nothing has been sent.
    EXPECT_EQ(coordinator_->stepSequenceNumber(), 1u);
    EXPECT_TRUE(outcome_.lists.empty());
}

TEST_F(ScenarioTest, UnknownMaskGetsTheDefaultFrameAndLandscapeStepsReach3Everywhere) {
    run({{"QVTakePhotoStep", "Front", "NO_SUCH_DOCUMENT", "", true},
         {"QVTurnDocumentStep", "Turn it over", "accept", "", true}});
    auto* camera = top<QVCustomCameraViewController>();
    ASSERT_TRUE(camera);
    // The landscape step gives 3, where a step snapshot defaults to 1. The same value is checked
    // on the camera, the preview and the hint, because each screen is given it separately.
    EXPECT_EQ(camera->orientation(), 3);
    // A document type without a frame of its own falls back to the default frame for the step's
    // orientation, so the camera is not left without one.
    EXPECT_EQ(camera->photoFrameImage().size(), QVFacade::imageNamed("DEFAULT_PHOTO_FRAME_LANDSCAPE").size());
    ASSERT_TRUE(shoot());
    EXPECT_EQ(top<QVPreviewPhotoViewController>()->orientation(), 3);
    accept();
    auto* hint = top<QVHintViewController>();
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->orientation(), 3);
    EXPECT_FALSE(hint->imageView()->image().isNull()) << "a maskId naming an SDK image gives the picture";
}

TEST_F(ScenarioTest, FailedUploadKeepsTheScenarioOpenAndAcceptingAgainResendsTheList) {
    run({{"QVTakePhotoStep", "Front", "ID_CARD", ""}});
    ASSERT_TRUE(shoot());
    accept();
    ASSERT_EQ(outcome_.lists.size(), 1u);
    // The pointer is used across the failure because the preview stays on the stack until the
    // upload completes.
    auto* preview = top<QVPreviewPhotoViewController>();
    ASSERT_TRUE(preview);

    // From here the test plays the owner, which reports the upload of the list it has just
    // received.
    coordinator_->uploadStarted();
    coordinator_->uploadProgress(0.5);
    EXPECT_TRUE(preview->isUploading());
    EXPECT_FLOAT_EQ(preview->progress(), 0.5f);
    EXPECT_TRUE(preview->navigationItem().leftBarButtonItems.empty()) << "no cancel that would not cancel";
    // With an empty retry function the alert has a single OK action. Closing it brings the
    // applicant back to the same preview, now without progress, where accepting is the way to send
    // again.
    coordinator_->uploadFailed({});
    settle();
    EXPECT_FALSE(preview->isUploading());
    EXPECT_FLOAT_EQ(preview->progress(), 0);
    auto* alert = dynamic_cast<ui::AlertController*>(navigation_->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "alert_upload_failed_message");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0].title, "alert_ok");
    alert->tapAction(0);
    settle();
    EXPECT_FALSE(navigation_->presentedViewController());

    accept();
    // The second acceptance sends a second list, again with one item. Had the item been appended,
    // the list would hold two and the same photo would be uploaded twice.
    ASSERT_EQ(outcome_.lists.size(), 2u);
    ASSERT_EQ(outcome_.lists[1].size(), 1u);
    EXPECT_EQ(coordinator_->attachmentsToSend().size(), 1u) << "the last item was replaced, not appended";

    // Only the reported completion ends the signal and takes the screens off; sending the list did
    // neither.
    coordinator_->uploadCompleted();
    settle();
    EXPECT_TRUE(outcome_.completed);
    EXPECT_EQ(topName(), "root");
    EXPECT_EQ(navigation_->viewControllers().size(), 1u);
}

TEST_F(ScenarioTest, CancelOnTheCameraEndsWithCancelledAndRemovesTheScreens) {
    // The hint comes first so that a finished step lies under the camera. Cancelling has to take
    // the stack from three controllers to the root alone, not just pop the camera.
    run({{"QVTurnDocumentStep", "Turn", "TURN", ""}, {"QVTakePhotoStep", "Front", "ID_CARD", ""}});
    top<QVHintViewController>()->doneButtonPressed();
    settle();
    auto* camera = top<QVCustomCameraViewController>();
    ASSERT_TRUE(camera);
    coordinator_->uploadProgress(0.5);  // no preview on top: no effect, no crash
    camera->cancelButton()->sendActions(ui::ControlEvent::TouchUpInside);
    settle();
    ASSERT_TRUE(outcome_.error);
    EXPECT_TRUE(qv_isCancelled(*outcome_.error));
    EXPECT_EQ(navigation_->viewControllers().size(), 1u);
}

TEST_F(ScenarioTest, VideoStepsGoThroughTheInstalledFlowAndFailClearlyWithoutOne) {
    // No maker is installed yet, so the first video step must end with an error, and one that
    // cannot be taken for the applicant's own cancellation.
    run({{"QVTakeVideoStep", "Say: I am me", "SELFIE", ""}});
    ASSERT_TRUE(outcome_.error) << "without a video flow the scenario ends instead of hanging";
    EXPECT_FALSE(qv_isCancelled(*outcome_.error));

    auto flow = std::make_shared<FakeVideoFlow>();
    // The maker gives out the same flow each time, so the test can look at what the coordinator
    // did with it. The maker's copy of the pointer lives until TearDown() clears the maker.
    QVVideoStepFlow::setMaker([flow] { return flow; });
    outcome_ = {};
    run({{"QVTakeVideoStep", "Say: I am me", "SELFIE", ""}});
    ASSERT_EQ(flow->texts, std::vector<std::string>{"Say: I am me"});
    const auto host = flow->host.lock();
    ASSERT_TRUE(host);
    auto video =
        QVMediaAttachment::attachWithDataImage(ui::Image::solid(ui::Color::grayColor(), {32, 24}).jpegData(80));
    // Nothing is written at this path. The attachment counts as playable all the same, as the sent
    // list shows below.
    video->setVideoUrl(dir_ / "selfie.mp4");
    host->showPreview(video);
    settle();
    ASSERT_TRUE(top<QVPreviewPhotoViewController>());
    accept();
    ASSERT_EQ(outcome_.lists.size(), 1u);
    EXPECT_TRUE(outcome_.lists[0][0]->playable());

    // A liveness screen on top is popped by itself; otherwise every capture screen goes.
    navigation_->pushViewController(std::make_shared<FakeLivenessScreen>(), false);
    // The stack is now root, flow screen, preview and liveness screen. Dismissing pops only the
    // liveness screen, which leaves three; completing the upload then removes the other two
    // capture screens and leaves the root.
    coordinator_->dismissScene();
    settle();
    EXPECT_EQ(navigation_->viewControllers().size(), 3u);
    coordinator_->uploadCompleted();
    settle();
    EXPECT_EQ(navigation_->viewControllers().size(), 1u) << "the flow's registered screen went too";
}

// The movies an attempt previewed (a retaken one too) leave "temp" once the attempt ends,
// uploaded or cancelled; a movie outside "temp" is left alone.
TEST_F(ScenarioTest, TheAttemptsMoviesLeaveTempWhenItEnds) {
    const auto cache = QVFileCache::instance();
    ASSERT_TRUE(cache);
    const fs::path temp = cache->tempDirectoryPath();
    fs::create_directories(temp);
    // Both ways of ending an attempt must clean up, so the same steps run once with a completed
    // upload and once with a cancellation.
    for (const bool uploaded : {true, false}) {
        SCOPED_TRACE(uploaded ? "uploaded" : "cancelled");
        auto flow = std::make_shared<FakeVideoFlow>();
        QVVideoStepFlow::setMaker([flow] { return flow; });
        outcome_ = {};
        run({{"QVTakeVideoStep", "Say: I am me", "SELFIE", ""}});
        const auto host = flow->host.lock();
        ASSERT_TRUE(host);
        std::vector<fs::path> movies;
        // Both movies are previewed but neither is accepted, so clean-up has to cover what was
        // shown and not just what was sent.
        for (const char* name : {"first.mp4", "retaken.mp4"}) {
            movies.push_back(temp / name);
            std::ofstream(movies.back()) << "movie";
            auto video =
                QVMediaAttachment::attachWithDataImage(ui::Image::solid(ui::Color::grayColor(), {32, 24}).jpegData(80));
            video->setVideoUrl(movies.back());
            host->showPreview(video);
            settle();
        }
        // This movie is previewed and accepted like a real one, but it lies outside "temp". It has
        // to survive, which shows that the location decides and not its part in the attempt.
        const fs::path outside = dir_ / "kept.mp4";
        std::ofstream(outside) << "movie";
        auto kept =
            QVMediaAttachment::attachWithDataImage(ui::Image::solid(ui::Color::grayColor(), {32, 24}).jpegData(80));
        kept->setVideoUrl(outside);
        host->showPreview(kept);
        settle();
        accept();
        ASSERT_EQ(outcome_.lists.size(), 1u);
        // The list has been sent but the upload has not been reported as finished, so the files
        // must still be readable.
        EXPECT_TRUE(fs::exists(movies[0]) && fs::exists(movies[1])) << "nothing goes before the attempt ends";
        if (uploaded)
            coordinator_->uploadCompleted();
        else
            coordinator_->cancel();
        settle();
        for (const auto& movie : movies) EXPECT_FALSE(fs::exists(movie)) << movie;
        EXPECT_TRUE(fs::exists(outside));
    }
}

TEST_F(ScenarioTest, LivenessScreenIsOfferedOnlyWhenPresentAbleAndNotSwitchedOff) {
    // Called for its side effect. Plug-ins loaded now can have their classes unregistered by the
    // cases below; loaded in the middle of a case, they could add classes that the case says are
    // absent.
    runtime::classNamed("load plug-ins first");
    struct Case {
        const char* name;
        bool marker;
        // Three states: empty registers no screen class, false registers one that refuses, and
        // true registers one that can run.
        std::optional<bool> canProcess;  // none: no screen class
        // The switch counts only once the settings are loaded: `disabled` with settings not loaded
        // still offers the screen, while `disabled` with loaded settings does not.
        bool settingsLoaded, disabled;
        bool offered;
    };
    const Case cases[] = {
        {"plug-in absent", false, true, false, false, false},
        {"no screen class", true, std::nullopt, false, false, false},
        {"screen cannot process", true, false, false, false, false},
        {"present", true, true, false, false, true},
        {"switched off before the settings arrived", true, true, false, true, true},
        {"switched off by the settings", true, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& registry = runtime::Registry::shared();
        // The registry keeps the classes of the previous case, so both names are cleared before
        // the current row is set up.
        registry.unregisterClass(kQVLiveness3DDummyClassName);
        registry.unregisterClass(kQVLiveness3DVCClassName);
        if (c.marker)
            registry.registerClass(std::make_shared<runtime::ClassOf<LivenessMarker>>(kQVLiveness3DDummyClassName));
        if (c.canProcess) registry.registerClass(std::make_shared<FakeLivenessClass>(*c.canProcess));
        settings_->setIsLoaded(c.settingsLoaded);
        settings_->liveness().setLiveness3dDisabled(c.disabled);
        EXPECT_EQ(static_cast<bool>(QVLivenessLookup::livenessScreenClass()), c.offered);
    }
    // Leaves no fake behind for later tests, which would otherwise find a liveness screen in the
    // shared registry.
    runtime::Registry::shared().unregisterClass(kQVLiveness3DDummyClassName);
    runtime::Registry::shared().unregisterClass(kQVLiveness3DVCClassName);
}

TEST_F(ScenarioTest, UnauthorizedLivenessIsAnsweredYesByTheNextTokenUpdateOnly) {
    // The coordinator is never started: waiting for a token depends on neither a scenario nor a
    // screen.
    coordinator_ = QVSceneCoordinator::sceneWith<QVPhotoScenarioSceneCoordinator>(navigation_);
    std::vector<bool> answers;
    coordinator_->handleUnauthorized([&](bool yes) { answers.push_back(yes); });
    EXPECT_TRUE(answers.empty());
    QVFacade::setToken("renewed");
    // The completion is used up by the first update, so this one must add nothing and the list
    // stays at exactly one true.
    QVFacade::setToken("renewed again");
    EXPECT_EQ(answers, std::vector<bool>{true});
}

// Adds a data directory, a file-based camera and the installed coordinator to the road fixture,
// which brings the loop, the host and drive().
class ScenarioRoadTest : public qvtest::ScenarioRoadFixture {
protected:
    void SetUp() override {
        // The base goes first, so that the data directory set below is the one in force when the
        // test starts.
        ScenarioRoadFixture::SetUp();
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("capture-road-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        foundation::FileLocations::setDataDirectory(dir_);
        av::CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        // Without this the chat would not open this coordinator when the action button is tapped.
        QVPhotoScenarioSceneCoordinator::install();
    }
    void TearDown() override {
        // The base fixture ends first because this directory is the data directory used while it
        // was running.
        ScenarioRoadFixture::TearDown();
        fs::remove_all(dir_);
    }
    // Registers a back camera that shows a 640 by 400 picture. It returns false if the picture
    // cannot be written or the camera cannot be added, so a test stops before it waits for a
    // camera that will not come.
    bool addStillCamera() {
        const fs::path picture = dir_ / "document.png";
        if (!ui::Image::solid(ui::Color::rgba(0.8, 0.75, 0.6), {640, 400}).writePng(picture)) return false;
        foundation::Error error;
        const bool added = nullptr != av::DeviceRegistry::shared().addCamera(av::DevicePosition::Back,
                                                                             "still:" + picture.string(), &error);
        EXPECT_TRUE(added) << error.description();
        return added;
    }

    fs::path dir_;
};

// The server message that both road tests start from: one event with one scenario of a single
// photo step, so one accepted photo completes the list. Its id "E-7" and the code "passport" must
// come back in the uploaded reply.
const json kPhotoAction = qvtest::updateEvents(json::array({qvtest::serverAction(
    "E-7", "S-7", 7000, "Your passport, please",
    json::array({qvtest::fileScenario("passport", "Take a photo", "IMAGE", "Main page", "PASSPORT")}))}));

TEST_F(ScenarioRoadTest, PhotoFromAnActionButtonIsTakenFromAFileUploadedAndConfirmedByTheEcho) {
    // The camera shows a picture from a file; the applicant taps the button twice.
    ASSERT_TRUE(addStillCamera());
    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    // Scripted before the road starts, so the answer is ready whenever the chat asks for its
    // configuration.
    service.scriptAnswers("GET", "config/ui", {refservice::Answer::json(200, json::object())});
    refservice::UploadEndpoint uploads(service);
    auto nav = qvtest::startScenarioRoad(service, kPhotoAction, *host_, 2);
    ASSERT_TRUE(nav);
    const auto engine = QVEngine::instance();

    auto top = [&]() -> ui::ViewController* { return nav->topViewController(); };
    // Waiting for the camera alone is not enough: the shutter appears only after recognition has
    // been ruled out on another queue.
    ASSERT_TRUE(drive([&] {
        auto* camera = dynamic_cast<QVCustomCameraViewController*>(top());
        return camera && !camera->takePhotoButton()->isHidden();
    }));
    auto* camera = dynamic_cast<QVCustomCameraViewController*>(top());
    EXPECT_EQ(camera->titleLabel()->text(), "Main page");
    camera->takePhotoButtonPressed();
    ASSERT_TRUE(drive([&] { return dynamic_cast<QVPreviewPhotoViewController*>(top()) != nullptr; }));
    loop_.advance(1s);
    auto* preview = dynamic_cast<QVPreviewPhotoViewController*>(top());
    // The width of the picture written by addStillCamera(), so the image was neither turned nor
    // scaled on its way to the preview.
    EXPECT_EQ(preview->originalImage().pixelWidth(), 640) << "the still from the file, upright as the file shows it";
    preview->acceptPhotoButton()->sendActions(ui::ControlEvent::TouchUpInside);

    // Uploaded with the step's reply; the capture screens close after the upload.
    ASSERT_TRUE(drive([&] { return uploads.uploads().size() == 1 && top() != preview; }));
    const auto upload = uploads.uploads()[0];
    EXPECT_TRUE(upload.rejection.empty()) << upload.rejection;
    ASSERT_EQ(upload.files().size(), 1u);
    ASSERT_TRUE(upload.event);
    EXPECT_EQ(upload.event->value("requestScenarioCode", ""), "passport");
    EXPECT_EQ(upload.event->value("requestEventId", ""), "E-7");
    EXPECT_EQ(nav->viewControllers().size(), 2u) << "back to the chat";

    // The service echoes the reply with a server id: it is stored as confirmed.
    const std::string clientId = qvtest::echoReply(service, *upload.event, "E-8", 8000);
    ASSERT_TRUE(drive([&] { return qvtest::storedAsConfirmed(*engine, clientId, "E-8"); }));

    // A liveness screen refused as unauthorized: the host's new token answers it and reconnects.
    const auto handshakes = service.webSocket().handshakes().size();
    // The helper returns the general navigation type, while a scene needs the SDK's own navigation
    // controller, hence the cast.
    auto coordinator = QVSceneCoordinator::sceneWith<QVPhotoScenarioSceneCoordinator>(
        std::dynamic_pointer_cast<QVBaseNavigationController>(nav));
    std::optional<bool> answer;
    coordinator->handleUnauthorized([&](bool yes) { answer = yes; });
    QVFacade::setToken("renewed-token");  // alone it reconnects nothing
    // The answer is there as soon as setToken() returns; only the reconnection has to be waited
    // for.
    EXPECT_EQ(answer, true);
    ASSERT_TRUE(drive([&] { return service.webSocket().handshakes().size() > handshakes; }));
}

// The session ends while the camera is open: the capture scene ends with the chat, and neither
// its coordinator nor the navigation nor the camera session outlives it.
TEST_F(ScenarioRoadTest, TheCaptureSceneEndsWhenTheChatClosesWithTheCameraOpen) {
    ASSERT_TRUE(addStillCamera());
    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    service.scriptAnswers("GET", "config/ui", {refservice::Answer::json(200, json::object())});
    auto nav = qvtest::startScenarioRoad(service, kPhotoAction, *host_, 2);
    ASSERT_TRUE(nav);
    QVCustomCameraViewController* camera = nullptr;
    ASSERT_TRUE(drive([&] {
        camera = dynamic_cast<QVCustomCameraViewController*>(nav->topViewController());
        // The screen can be on top before its session exists or runs. Waiting for a running
        // session makes the shutdown below meet a camera that is really in use.
        return camera && camera->session() && camera->session()->isRunning();
    }));
    loop_.advance(1s);
    const auto cameras = std::count_if(nav->viewControllers().begin(), nav->viewControllers().end(), [](auto& c) {
        return dynamic_cast<QVCustomCameraViewController*>(c.get()) != nullptr;
    });
    EXPECT_EQ(cameras, 1) << "the second tap opened no second capture scene";
    // The test watches through weak pointers so that it does not itself keep alive the objects
    // whose end it checks.
    std::weak_ptr<QVCustomCameraViewControllerDelegate> coordinator = camera->delegate();
    std::weak_ptr<av::CaptureSession> session = camera->session();
    std::weak_ptr<ui::NavigationController> navigation = nav;
    ASSERT_FALSE(coordinator.expired());

    QVEngine::instance()->shutdown();
    // The test's own strong reference has to go, or the navigation controller could not expire.
    // The raw camera pointer is cleared too, since its screen goes with the stack.
    nav.reset();
    camera = nullptr;
    // Objects may be released by work still queued, so the loop is driven until all three are
    // gone. On failure the message prints 1 beside each one still alive.
    EXPECT_TRUE(drive([&] { return coordinator.expired() && navigation.expired() && session.expired(); }))
        << "coordinator " << !coordinator.expired() << ", navigation " << !navigation.expired() << ", session "
        << !session.expired();
}

}  // namespace

// The video step flow between the scenario and its two screens.
#include <gtest/gtest.h>

#include "contracts/QVLiveness3DProtocol.h"
#include "platform/av/AVError.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/MovieFileOutput.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/ApplicationState.h"
#include "platform/ui/Button.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/capture/selfie/QVRLVideoViewController.h"
#include "sdk/capture/selfie/QVSelfieVideoFlow.h"
#include "sdk/capture/selfie/QVVideoRecorder.h"
#include "sdk/capture/selfie/tests/SelfieTestEnvironment.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/upload/QVMediaAttachment.h"

namespace {

// Stands in for the scenario and writes down each outcome as a short string, so a test can compare
// the whole list and also notice a call that came twice or should not have come.
struct Host final : QVScenarioVideoHost {
    std::shared_ptr<QVBaseNavigationController> navigation;
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<ui::ViewController>> screens;
    std::function<void(bool)> unauthorizedCompletion;

    std::string textToRead() const override { return "Read me"; }
    // No photo scenario: the flow has to manage with the text and the navigation alone.
    std::shared_ptr<QVAttachmentScenario> photoScenario() const override { return nullptr; }
    std::shared_ptr<QVBaseNavigationController> navigationController() override { return navigation; }
    void addCaptureScreen(const std::shared_ptr<ui::ViewController>& s) override { screens.push_back(s); }
    void showPreview(std::shared_ptr<QVMediaAttachment> a) override {
        calls.push_back(a && a->videoUrl() ? "preview:" + a->videoUrl()->filename().string() : "preview");
    }
    void cancel() override { calls.push_back("cancel"); }
    void photoWithError(const foundation::Error& e) override { calls.push_back("error:" + e.localizedDescription()); }
    void uploadCompleted() override { calls.push_back("completed"); }
    void handleUnauthorized(std::function<void(bool)> completion) override {
        calls.push_back("unauthorized");
        // Kept but not called, so the request stays open and only the forwarding is tested.
        unauthorizedCompletion = std::move(completion);
    }
};

struct FakeLivenessScreen final : ui::ViewController, QVLiveness3DProtocol {
    std::string className() const override { return "FakeLivenessScreen"; }
    // Needs the screen to be owned by a shared pointer already, which holds because
    // controllerWithDelegate creates it with make_shared.
    std::shared_ptr<ui::ViewController> viewController() override { return shared_from_this(); }
    void setLocale(const std::string& l) override { locale = l; }
    void setTheme(std::shared_ptr<QVLiveness3DThemeProtocol>) override {}
    void setTextHandler(TextHandler h) override { text = std::move(h); }
    void setImageHandler(ImageHandler h) override { image = std::move(h); }
    void setUnauthorizedHandler(UnauthorizedHandler h) override { unauthorized = std::move(h); }
    // The braces give an empty optional, not an empty list of photos.
    std::optional<std::vector<std::shared_ptr<QVMediaAttachment>>> samplePhotos() const override { return {}; }
    std::string locale;
    TextHandler text;
    ImageHandler image;
    UnauthorizedHandler unauthorized;
    // Weak, so the screen does not keep its delegate alive.
    std::weak_ptr<QVLiveness3DDelegate> delegate;
};

// Has no behaviour; it only gives the dummy class name something to be registered with.
struct Marker final : runtime::Object {};

struct FakeLivenessClass final : runtime::ClassOf<FakeLivenessScreen>, QVLiveness3DProtocolClass {
    FakeLivenessClass() : ClassOf<FakeLivenessScreen>(kQVLiveness3DVCClassName) {}
    bool canProcess() override { return true; }
    std::shared_ptr<QVLiveness3DProtocol> controllerWithDelegate(std::weak_ptr<QVLiveness3DDelegate> d) override {
        auto screen = std::make_shared<FakeLivenessScreen>();
        screen->delegate = std::move(d);
        // A strong reference, so the test can still pass the screen to the flow after it has left
        // the navigation stack.
        last = screen;
        return screen;
    }
    std::shared_ptr<FakeLivenessScreen> last;
};

class VideoFlow : public testing::Test {
protected:
    void SetUp() override {
        QVFacade::configureForApplicant("applicant", "token", "de_DE", "", "localhost");
        selfietest::installFrontCamera();
        // The result is not used. The lookup comes before any fake is registered, so that loading
        // plug-ins cannot happen in the middle of a test.
        runtime::classNamed("load plug-ins first");
        // A plain root screen lies below whatever the flow opens, so a stack with one flow screen
        // has two entries.
        host->navigation = std::make_shared<QVBaseNavigationController>(std::make_shared<ui::ViewController>());
        window.setRootViewController(host->navigation);
        window.makeKeyAndVisible();
        loop.runUntilIdle();
    }
    void TearDown() override {
        // Both names are removed after each test, also after those that offered no liveness
        // screen, so the next test starts with the selfie screen again.
        runtime::Registry::shared().unregisterClass(kQVLiveness3DDummyClassName);
        runtime::Registry::shared().unregisterClass(kQVLiveness3DVCClassName);
    }
    std::shared_ptr<FakeLivenessClass> offerLiveness() {
        auto cls = std::make_shared<FakeLivenessClass>();
        // Two registrations make up the offer: the marker under the dummy name and the class that
        // creates the screen. It has to happen before the flow is opened.
        runtime::Registry::shared().registerClass(
            std::make_shared<runtime::ClassOf<Marker>>(kQVLiveness3DDummyClassName));
        runtime::Registry::shared().registerClass(cls);
        return cls;
    }
    ui::ViewController* top() const { return host->navigation->topViewController(); }

    dispatch::TestRunLoop loop;
    ui::Window window{ui::DeviceProfile::phoneX()};
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<QVSelfieVideoFlow> flow = std::make_shared<QVSelfieVideoFlow>();
};

TEST_F(VideoFlow, FailedRecordingRestartsTheSelfieScreenAndCancelThrowsTheRecordingAway) {
    flow->open(host);
    // Virtual time for the opening to finish. It is shorter than the 3 s countdown, so the screen
    // is still at stage 8 afterwards.
    loop.advance(std::chrono::seconds(1));
    auto* selfie = dynamic_cast<QVRLVideoViewController*>(top());
    ASSERT_TRUE(selfie);
    ASSERT_EQ(host->screens.size(), 1u);
    EXPECT_EQ(host->screens[0].get(), selfie);
    EXPECT_EQ(selfie->readAloudLabel()->text(), "Read me");

    std::vector<int> stages;
    // The subscriber gets the current stage at once, which is the first 8 in the list; a restart
    // adds a further entry even if the stage is the same.
    selfie->videoStepChangedSignal().subscribeNext([&](const QVRLVideoViewController::Stage& s) {
        if (s) stages.push_back(*s);
    });
    auto& recorder = *selfie->videoRecorder();
    const auto output = av::MovieFileOutput::create();
    // The recorder is told directly that a recording has failed, so neither a real movie nor a
    // finished countdown is needed.
    recorder.captureOutputDidFinishRecording(*output, "/x.mov", av::avError(av::kAVErrorUnknown, "lost"));
    loop.runUntilIdle();
    // The screen deals with the failure itself by starting over; the scenario is not told.
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(stages, std::vector<int>{8});                   // the restart waits for the app to become active
    ui::setApplicationState(ui::ApplicationState::Inactive);  // the app comes back
    ui::setApplicationState(ui::ApplicationState::Active);
    loop.runUntilIdle();
    EXPECT_EQ(stages, (std::vector<int>{8, 8}));  // no tracker: the restart prepares the recording again

    // The cancel button throws the recording away and cancels the scenario.
    selfie->cancelButton()->sendActions(ui::ControlEvent::TouchUpInside);
    EXPECT_TRUE(recorder.cancelled());
    EXPECT_EQ(selfie->currentStage(), 32);
    // Exactly one entry: the cancelled recording brings neither a preview nor an error after it.
    EXPECT_EQ(host->calls, std::vector<std::string>{"cancel"});
}

TEST_F(VideoFlow, ARecordingThatCannotStartEndsTheScenarioWithItsError) {
    for (const char* missing : {selfietest::kMicrophoneId, selfietest::kFrontCameraId}) {
        SCOPED_TRACE(missing);
        // Installed anew in each pass, because the pass before took one of the devices away.
        selfietest::installFrontCamera();
        av::DeviceRegistry::shared().removeDevice(missing);
        host->calls.clear();
        flow->open(host);
        loop.advance(std::chrono::seconds(1));
        auto* selfie = dynamic_cast<QVRLVideoViewController*>(top());
        ASSERT_TRUE(selfie);
        // The missing device does not stop the screen from opening; the failure shows only once
        // the countdown is over and the recording should start.
        EXPECT_EQ(selfie->currentStage(), 8);  // no tracker: the countdown runs
        // With the second spent on opening, 4 s have passed, which is beyond the 3 s countdown.
        loop.advance(std::chrono::seconds(3));
        EXPECT_EQ(selfie->currentStage(), 32);
        EXPECT_FALSE(selfie->recordSequenceInProgress());
        // A missing microphone and a missing camera give the same text, and it is reported once.
        EXPECT_EQ(host->calls, std::vector<std::string>{"error:The camera or the microphone is not available"});
        // Back to the root, so the next pass opens its own screen on a clean stack and finds that
        // one on top.
        host->navigation->popToRootViewController(false);
        loop.runUntilIdle();
    }
}

TEST_F(VideoFlow, LivenessScreenIsUsedWhenOfferedAndItsOutcomesEndTheScenario) {
    // Offered before the flow opens, since that is when it chooses between the two screens.
    const auto cls = offerLiveness();
    flow->open(host);
    loop.advance(std::chrono::seconds(1));
    ASSERT_TRUE(cls->last);
    EXPECT_EQ(top(), cls->last.get());
    EXPECT_EQ(cls->last->locale, "de_DE");
    EXPECT_EQ(cls->last->text("missing_key", "de"), std::nullopt);  // the screen keeps its own text
    // The handler set by the flow leads to the host. The completion passed in is a dummy, as its
    // answer is not part of this check.
    cls->last->unauthorized([](bool) {});
    EXPECT_EQ(host->calls, std::vector<std::string>{"unauthorized"});

    struct Case {
        std::optional<foundation::Error> error;
        std::string call;
    };
    // The three ways to end: a cancel error counts as the user's cancel, any other error is passed
    // on with its description, and no error means completed.
    const Case cases[] = {{qv_cancelled(), "cancel"},
                          {foundation::Error::withDescription("Scan", 3, "too dark"), "error:too dark"},
                          {std::nullopt, "completed"}};
    for (const auto& c : cases) {
        host->calls.clear();
        // The flow is called as the screen's delegate would be. The screen stays on the stack, so
        // one opening serves all three cases.
        flow->liveness3DDidComplete(cls->last, c.error);
        EXPECT_EQ(host->calls, std::vector<std::string>{c.call});
    }

    // A liveness screen that cannot start gives way to the selfie screen.
    flow->liveness3DDidFailToInitialize(cls->last, std::nullopt);
    loop.advance(std::chrono::seconds(1));
    EXPECT_TRUE(dynamic_cast<QVRLVideoViewController*>(top()));
    // The root and the selfie screen: the liveness screen was replaced, so going back cannot
    // return to it.
    EXPECT_EQ(host->navigation->viewControllers().size(), 2u);
}

}  // namespace

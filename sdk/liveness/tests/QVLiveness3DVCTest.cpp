// The liveness screen with the plug-in loaded from its shared library and the scripted face scan.
#include "sdk/liveness/QVLiveness3DVC.h"
#include "sdk/liveness/tests/LivenessTestSupport.h"

#include "contracts/QVLiveness3DDelegate.h"
#include "contracts/QVLiveness3DThemeProtocol.h"
#include "contracts/QVZoomAdaptorProtocol.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/facescan/ScriptedZoomSDK.h"
#include "platform/facescan/ZoomCustomization.h"
#include "platform/facescan/ZoomSessionResult.h"
#include "platform/net/FakeReachability.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/settings/KYCSettings.h"
#include "tools/reference-service/LivenessEndpoint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using facescan::ScriptedZoomSDK;

namespace {

using liveness_test::Owner;
using liveness_test::pluginFolder;

// Images are loaded and tinted anew on each look-up: compare what they show.
bool samePixels(const ui::Image& a, const ui::Image& b) {
    // Null images never match, not even each other, so two failed look-ups cannot pass for equal
    // pictures. Sizes are compared before the costlier encoding.
    return !a.isNull() && !b.isNull() && a.size() == b.size() && a.pngData() == b.pngData();
}

// Three different colours, so a check can tell which theme value was used: red for the retry
// panel, green for icon tints, a blue 3 by 3 picture for the ideal image.
struct ColourTheme final : QVLiveness3DThemeProtocol {
    std::optional<ui::Color> retryBgColor() const override { return ui::Color::redColor(); }
    std::optional<ui::Color> zoomMainForegroundColor() const override { return ui::Color::greenColor(); }
    ui::Image zoomIdealZoomImage() const override { return ui::Image::solid(ui::Color::blueColor(), {3, 3}); }
};

// Each test gets a new screen in a visible window, a fake network, a running loopback service and
// the shared scripted SDK. Tests move time with the loop and play the service's part by calling
// the process methods themselves.
class LivenessScreen : public testing::Test {
protected:
    void SetUp() override {
        // The folder must be known before anything asks for the adaptor, which comes out of the
        // plug-in library.
        runtime::PluginLoader::setDirectory(pluginFolder());
        sdk_->reset();
        sdk_->setResultDelay(500ms);
        // Swaps in the fake network and keeps the old factory, which TearDown puts back for other
        // tests.
        previousFactory_ = net::Reachability::setFactory(network_->factory());
        // Face maps go to the loopback service; the tests here decide the verdicts themselves.
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        // The service has to run before its base address is handed to the facade. If this check
        // fails, SetUp ends here with no window, root or screen.
        ASSERT_TRUE(service_.start());
        QVFacade::configureForApplicant("applicant", "token", "en", "", service_.baseAddress());
        window_ = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
        root_ = std::make_shared<ui::ViewController>();
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        screen_ = newScreen();
    }
    void TearDown() override {
        // The flag belongs to the class, not to a screen, so it is cleared here even when the test
        // that set it failed midway.
        QVLiveness3DVC::setSimulatorForTesting(false);
        // The screen is tested first because TearDown also runs after a SetUp that stopped early.
        // In that case root_ is null as well and must not be touched.
        if (screen_ && root_->presentedViewController()) root_->dismissViewController(false);
        // Pending dismissals and callbacks run while the screen and window are still alive.
        loop_.runUntilIdle();
        screen_.reset();
        window_.reset();
        net::Reachability::setFactory(previousFactory_);
        ::unsetenv("QV_IGNORE_SSL_KEY");
        sdk_->reset();
    }
    // A screen whose answers are never read: verdicts come from the test's own calls.
    std::shared_ptr<QVLiveness3DVC> newScreen() {
        auto screen = QVLiveness3DVC::controllerWithDelegate(owner_);
        // Drops the completion uncalled, so no verdict follows a posted face map and the scan's
        // callback stays pending until a test settles it.
        screen->setZoomResponseHandler([](const std::optional<std::string>&, QVLiveness3DVC::ResponseCompletion) {});
        return screen;
    }
    // Runs only work that is due now. The scan screen comes 0.25 s later, so after this call the
    // liveness screen is up and the scan is not.
    void present() {
        root_->presentViewController(screen_, false);
        loop_.runUntilIdle();
    }
    // Runs until the scan screen has posted a result and waits for its answer.
    void untilResult() {
        // A fatal failure inside a helper leaves only the helper; the calling test goes on with
        // its next line.
        ASSERT_TRUE(loop_.runUntil([&] { return screen_->hasPendingFaceMapCallback(); }));
    }
    // The extra ten seconds give a repeated answer time to arrive, so the exact counts checked
    // afterwards mean "once" and not "at least once".
    void untilAnswered(std::size_t n = 1) {
        ASSERT_TRUE(loop_.runUntil([&] { return owner_->answers() >= n; }));
        loop_.advance(10s);  // nothing more arrives
    }
    bool scanShown() const { return root_->presentedViewController() == screen_.get() && screen_->sessionVC(); }
    // Picks the log entries that start with the prefix, in the order they happened. An entry such
    // as "answer 0 retry" names the result's index and then what the library was told.
    std::vector<std::string> callsNamed(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : sdk_->calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    void screenshot(const std::string& variant) {
        // Jumps running fades to their end, so the picture shows the final state and not a
        // half-visible one. The file is only written, not compared with a stored picture.
        ui::finishAnimations(*window_->layer());
        const auto dir = fs::path(QV_BINARY_DIR) / "screenshots" / "liveness";
        fs::create_directories(dir);
        ASSERT_TRUE(window_->snapshot(2).writePng(dir / ("liveness3d-" + variant + ".png")));
    }

    // Members are built in this order and destroyed in reverse, so the loop exists before and
    // after everything that may schedule work on it.
    dispatch::TestRunLoop loop_;
    refservice::ReferenceService service_;
    // Takes the service in its constructor, so it has to stay below service_.
    refservice::LivenessEndpoint liveness_{service_};
    std::shared_ptr<ScriptedZoomSDK> sdk_ = ScriptedZoomSDK::shared();
    std::shared_ptr<net::FakeNetwork> network_ = net::FakeNetwork::create();
    net::Reachability::Factory previousFactory_;
    // The screen is handed only a weak pointer to its delegate, so the fixture must own it or no
    // answer would be heard.
    std::shared_ptr<Owner> owner_ = std::make_shared<Owner>();
    std::shared_ptr<ui::Window> window_;
    std::shared_ptr<ui::ViewController> root_;
    std::shared_ptr<QVLiveness3DVC> screen_;
};

// Reaches the screen through its registered class name and protocol, then checks that availability
// depends on the library's SDK object.
TEST_F(LivenessScreen, ClassSide_FoundByNameAndBindsThePlugin) {
    auto cls = runtime::classConformingTo<QVLiveness3DProtocolClass>(kQVLiveness3DVCClassName);
    ASSERT_TRUE(cls);
    EXPECT_TRUE(cls->canProcess());
    ASSERT_TRUE(QVLiveness3DVC::zoomAdaptor());
    // Repeated calls give the same adaptor, so its images and state are shared by all screens.
    EXPECT_EQ(QVLiveness3DVC::zoomAdaptor(), QVLiveness3DVC::zoomAdaptor());
    auto screen = cls->controllerWithDelegate(owner_);
    ASSERT_TRUE(screen);
    EXPECT_TRUE(std::dynamic_pointer_cast<QVLiveness3DVC>(screen->viewController()));
    // Without the library's SDK object the check is not offered.
    ScriptedZoomSDK::setAvailable(false);
    EXPECT_FALSE(cls->canProcess());
}

// Order of look-up for a text: the host's handler, then the language's Zoom table, then the
// fallback passed by the caller.
TEST_F(LivenessScreen, Loc_HandlerThenZoomTableThenFallback) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto host = fs::temp_directory_path() / ("qv-liveness-host-" + std::to_string(::getpid()));
    fs::create_directories(host / "de.lproj");
    std::ofstream(host / "de.lproj" / "Zoom.json")
        << R"({"k_table": "aus Tabelle", "k_empty": "", "k_sentinel": "~NO~VALUE~", "k_both": "Tabelle"})";
    // Replaces the main bundle for the whole process. It comes before setLocale, which searches
    // that bundle for the language folder, and is undone at the end.
    foundation::Bundle::setMain(foundation::Bundle::atPath(host));
    screen_->setTextHandler([](const std::string& key, const std::string& locale) -> std::optional<std::string> {
        if (key == "k_both" || key == "k_handler") return "handler " + locale;
        return std::nullopt;
    });
    // The region is cut off to find "de.lproj", but the handler still receives the full "de_DE",
    // as the expected texts show.
    screen_->setLocale("de_DE");
    EXPECT_EQ(screen_->lang(), "de");
    ASSERT_TRUE(screen_->langBundle());
    struct Case {
        const char* key;
        const char* expected;
    };
    // An empty translation is a real value and is returned as it is. Only a missing key or the
    // "~NO~VALUE~" marker leads to the fallback, and "k_both" shows the handler beating the table.
    for (const auto& c :
         {Case{"k_handler", "handler de_DE"}, Case{"k_both", "handler de_DE"}, Case{"k_table", "aus Tabelle"},
          Case{"k_empty", ""}, Case{"k_sentinel", "fallback"}, Case{"k_missing", "fallback"}})
        EXPECT_EQ(screen_->loc(c.key, "fallback"), c.expected) << c.key;

    // The same locale keeps the bundle; a language without a folder drops it.
    const auto before = screen_->langBundle()->bundlePath();
    screen_->setLocale("de_DE");
    EXPECT_EQ(screen_->langBundle()->bundlePath(), before);
    screen_->setLocale("fr");
    EXPECT_FALSE(screen_->langBundle());
    screen_->setTextHandler(nullptr);
    // This key was found in the German table before. With the handler gone and no bundle for "fr",
    // only the fallback is left.
    EXPECT_EQ(screen_->loc("k_table", "fallback"), "fallback");
    foundation::Bundle::setMain(std::nullopt);
    fs::remove_all(host);
}

// Order of look-up for a picture: the host's handler, the theme, then the plug-in. The tint is
// applied to plug-in icons, not to every plug-in picture.
TEST_F(LivenessScreen, ImageNamed_HandlerThenThemeThenPluginTinted) {
    auto adaptor = QVLiveness3DVC::zoomAdaptor();
    ASSERT_TRUE(adaptor);
    // The untinted originals, taken straight from the adaptor, are what the screen's pictures are
    // measured against.
    const auto pluginCamera = adaptor->imageNamed("zoom_camera");
    const auto pluginIdeal = adaptor->imageNamed("zoom_ideal");
    ASSERT_FALSE(pluginCamera.isNull());
    // No handler, no theme: the camera icon tinted white, the ideal picture as it is.
    EXPECT_TRUE(
        samePixels(screen_->imageNamed("zoom_camera"), QVImageWorker::image(pluginCamera, ui::Color::whiteColor())));
    EXPECT_TRUE(samePixels(screen_->imageNamed("zoom_ideal"), pluginIdeal));
    // A theme image wins over the plug-in; the theme's foreground tints the plug-in icons.
    auto theme = std::make_shared<ColourTheme>();
    screen_->setTheme(theme);
    EXPECT_TRUE(samePixels(screen_->imageNamed("zoom_ideal"), theme->zoomIdealZoomImage()));
    // The theme has no picture for this name, so the plug-in's icon is used with the theme's green
    // in place of the default white.
    EXPECT_TRUE(samePixels(screen_->imageNamed("zoom_cancel"),
                           QVImageWorker::image(adaptor->imageNamed("zoom_cancel"), ui::Color::greenColor())));
    // The handler wins over everything; its null answer falls through.
    const auto mine = ui::Image::solid(ui::Color::redColor(), {2, 2});
    screen_->setImageHandler([&](const std::string& name) { return name == "zoom_ideal" ? mine : ui::Image{}; });
    EXPECT_TRUE(screen_->imageNamed("zoom_ideal").isSameAs(mine));
    // The handler returns a null image for this name and the theme has none, so the plug-in's
    // picture appears, and it keeps its own colours despite the green theme.
    EXPECT_TRUE(samePixels(screen_->imageNamed("liveness-success-icon"), adaptor->imageNamed("liveness-success-icon")));
    EXPECT_TRUE(screen_->imageNamed("no-such-image").isNull());
}

// The theme setting picks the scan's colours: 1 gives the blue look, 0 the dark one.
TEST_F(LivenessScreen, Theming_BlueForSetting1_DarkOtherwise) {
    struct Case {
        long setting;
        std::vector<ui::Color> main;
        ui::Color frame;
    };
    const auto blue = ui::Color::fromARGB(0xFF4876CF).withAlpha(0.75);
    // Blue is passed as two equal colours and black as one. In the dark look the frame is a little
    // clearer than the guidance, 0.825 against 0.9.
    const Case cases[] = {{1, {blue, blue}, blue},
                          {0, {ui::Color::blackColor().withAlpha(0.9)}, ui::Color::blackColor().withAlpha(0.825)}};
    sdk_->makeReady();
    for (const auto& c : cases) {
        // Set before the customization is applied, as the colours are chosen from the setting
        // during that call.
        QVFacade::settings()->liveness().setLiveness3dTheme(c.setting);
        screen_->setLocale("de");
        screen_->applyZoomCustomization();
        auto custom = sdk_->customization();
        ASSERT_TRUE(custom);
        EXPECT_EQ(custom->guidanceCustomization.backgroundColors, c.main) << c.setting;
        EXPECT_EQ(custom->frameCustomization.backgroundColor, c.frame) << c.setting;
        EXPECT_EQ(custom->feedbackCustomization.backgroundColor->colors.size(), 4U);
        // The success message is held by the customization class, not by the object fetched above,
        // so it is read through the class.
        EXPECT_EQ(facescan::ZoomCustomization::overrideResultScreenSuccessMessage(), "Success!");
        EXPECT_EQ(sdk_->language(), "de");
        EXPECT_FALSE(custom->cancelButtonCustomization.customImage.isNull());
    }
    // The retry panel: setting 1 is clear over the blue gradient, a theme colour wins.
    QVFacade::settings()->liveness().setLiveness3dTheme(1);
    EXPECT_EQ(screen_->retryView()->backgroundColor(), ui::Color::clearColor());
    EXPECT_EQ(screen_->retryView()->bgLayer()->colors.size(), 2U);
    // A second screen, which gets its theme before its retry panel is first asked for.
    auto themed = QVLiveness3DVC::controllerWithDelegate(owner_);
    themed->setTheme(std::make_shared<ColourTheme>());
    EXPECT_EQ(themed->retryView()->backgroundColor(), ui::Color::redColor());
}

// The scan starts 0.25 s after the SDK is ready. If it is ready from the start no text is shown;
// otherwise the screen says so and waits as long as it takes.
TEST_F(LivenessScreen, FirstAppearance_NotReadyShowsInitializing_ReadyShowsNothing) {
    struct Case {
        bool ready;
        std::string progress;
    };
    for (const auto& c : {Case{false, "Initializing..."}, Case{true, ""}}) {
        sdk_->reset();
        if (c.ready) sdk_->makeReady();
        // The first appearance happens once per screen, so the second row needs a new one.
        screen_ = newScreen();
        present();
        EXPECT_EQ(screen_->progressLabel()->text(), c.progress);
        EXPECT_EQ(screen_->progressLabel()->alpha(), c.ready ? 0 : 1);
        EXPECT_FALSE(screen_->sessionVC()) << "presented only 0.25 s later";
        // A whole second without readiness starts nothing. The 0.25 s delay begins only once the
        // SDK reports ready, so both rows then need the same step of time.
        if (!c.ready) {
            loop_.advance(1s);
            EXPECT_FALSE(screen_->sessionVC()) << "waits for readiness";
            sdk_->makeReady();
            loop_.runUntilIdle();
        }
        loop_.advance(250ms);
        EXPECT_TRUE(scanShown());
        EXPECT_EQ(sdk_->auditTrailType(), 2);
        // Frees the root for the next row's screen, since TearDown runs only after the whole test.
        root_->dismissViewController(false);
        loop_.runUntilIdle();
    }
}

// The text of a repeated attempt differs from the first one's: with a ready SDK a first appearance
// shows none.
TEST_F(LivenessScreen, Retake_ShowsJustASecond) {
    sdk_->makeReady();
    present();
    screen_->retake();
    EXPECT_TRUE(screen_->isRetake());
    EXPECT_EQ(screen_->progressLabel()->text(), "Just a second...");
}

TEST_F(LivenessScreen, CancelButton_FadesInAfterFiveSecondsOfWaiting_NotWhileAVerdictIsPending) {
    present();  // not ready
    // Just under the five-second limit; the next step brings the total to 5.1 s and so crosses it.
    loop_.advance(4900ms);
    EXPECT_EQ(screen_->cancelButton()->alpha(), 0);
    loop_.advance(200ms);
    EXPECT_EQ(screen_->cancelButton()->alpha(), 1);
    // Tapping it cancels.
    screen_->view()->layoutIfNeeded();
    const auto& button = screen_->cancelButton();
    // A null target converts the button's centre to window coordinates. The tap then finds the
    // button by position, as a finger would, which needs the layout pass done just before.
    window_->tap(button->convertPoint({button->bounds().width() / 2, button->bounds().height() / 2}, nullptr));
    ASSERT_EQ(owner_->completed.size(), 1U);
    EXPECT_TRUE(qv_isCancelled(owner_->completed[0]));
}

// Taps the places where the hidden buttons lie. A live cancel button would show in the owner's
// count, a live action button in isRetake().
TEST_F(LivenessScreen, HiddenButtons_TakeNoTaps) {
    sdk_->makeReady();
    present();
    screen_->hideStatusAnimated(false);
    // Without layout the buttons might have no size or place, and the taps would prove nothing.
    screen_->view()->layoutIfNeeded();
    for (const auto& button : {screen_->cancelButton(), screen_->actionButton()}) {
        const auto p = button->convertPoint({button->bounds().width() / 2, button->bounds().height() / 2}, nullptr);
        window_->tap(p);
    }
    EXPECT_EQ(owner_->answers(), 0U);
    EXPECT_FALSE(screen_->isRetake());
}

// Cancelling must also end the wait for readiness. Otherwise the SDK becoming ready later would
// open a scan over a check the owner already heard was over.
TEST_F(LivenessScreen, CancelDuringInitializing_ScanNeverAppearsLater) {
    present();  // not ready: "Initializing..."
    screen_->cancel();
    sdk_->makeReady();
    loop_.advance(1s);
    EXPECT_FALSE(screen_->sessionVC());
    EXPECT_EQ(callsNamed("createSessionVC").size(), 0U);
    EXPECT_EQ(owner_->completed.size(), 1U);
}

TEST_F(LivenessScreen, TwoStartsBeforePresentation_OneScanScreen) {
    sdk_->makeReady();
    present();
    // The first presentation is still waiting out its 0.25 s, so two starts are open at once and
    // must end in one scan screen.
    screen_->retake();  // a second attempt before the first presentation ran
    loop_.advance(1s);
    EXPECT_EQ(callsNamed("createSessionVC").size(), 1U);
}

// Nothing here advances the clock, so the failure comes without the usual 0.25 s delay. Status 9
// is guessed as an orientation problem, which selects the text.
TEST_F(LivenessScreen, Simulator_FailsAtOnceWithTheGuessedReason) {
    QVLiveness3DVC::setSimulatorForTesting(true);
    sdk_->setStatus(9);
    present();
    EXPECT_EQ(screen_->statusLabel()->text(), "Please turn your device so that it is in portrait mode and try again.");
    EXPECT_EQ(screen_->actionButton()->title(ui::StateNormal), "Retry");
}

// Statuses 3, 4 and 10 are left to the owner if there is one. The rest are shown on the screen as
// a network, orientation or general failure.
TEST_F(LivenessScreen, SdkStatusAtPresentation_Table) {
    const std::string network = "Please check the network connection then try again.";
    const std::string orientation = "Please turn your device so that it is in portrait mode and try again.";
    const std::string failed = "Check failed, please try again.";
    struct Case {
        int status;
        bool delegate;
        std::string text;  // empty: the owner hears of it
    };
    // Status 3 appears twice: with an owner it is reported and has no text of its own here,
    // without one the general failure text is shown.
    const Case cases[] = {{3, true, ""},      {4, true, ""},      {10, true, ""},         {3, false, failed},
                          {2, true, network}, {5, true, network}, {8, true, orientation}, {9, true, orientation},
                          {6, true, failed},  {0, true, failed}};
    for (const auto& c : cases) {
        auto owner = std::make_shared<Owner>();
        auto screen = QVLiveness3DVC::controllerWithDelegate(c.delegate ? std::weak_ptr<QVLiveness3DDelegate>(owner)
                                                                        : std::weak_ptr<QVLiveness3DDelegate>());
        // Loads the view, since the labels are checked although the screen is never put in the
        // window.
        screen->view();
        sdk_->setStatus(c.status);
        screen->presentZoomVC();
        loop_.runUntilIdle();
        if (c.text.empty()) {
            ASSERT_EQ(owner->failedToInitialize.size(), 1U) << c.status;
            // The owner gets no error object, which the stand-alone entry turns into its general
            // initialization status.
            EXPECT_FALSE(owner->failedToInitialize[0]) << c.status;
        } else {
            EXPECT_EQ(screen->statusLabel()->text(), c.text) << c.status;
            EXPECT_EQ(owner->answers(), 0U);
        }
    }
}

// Reasons are 0 general, 1 network, 2 orientation. A lost connection is checked before the SDK
// status, and an unknown network state does not count as lost.
TEST_F(LivenessScreen, GuessFailReason_NetworkFirstUnknownCountsAsReachable) {
    // This status gives reason 0 by itself, so any change in the next checks comes from the
    // network alone.
    sdk_->setStatus(6);
    screen_->view();
    EXPECT_EQ(screen_->guessFailReason(), 0);
    network_->setStatus(net::ReachabilityStatus::Unknown);
    EXPECT_EQ(screen_->guessFailReason(), 0);
    network_->setReachable(false);
    EXPECT_EQ(screen_->guessFailReason(), 1);
    // Back online, so that from here on the SDK status alone decides.
    network_->setReachable(true);
    for (const auto& [status, reason] :
         std::map<int, int>{{2, 1}, {5, 1}, {7, 3}, {8, 2}, {9, 2}, {3, 0}, {4, 0}, {1, 0}, {10, 0}}) {
        sdk_->setStatus(status);
        EXPECT_EQ(screen_->guessFailReason(), reason) << status;
    }
}

// Session statuses are numbered apart from the SDK statuses: 5 leads to reason 5 here, while SDK
// status 5 is guessed as reason 1. Statuses without a reason of their own give 0.
TEST_F(LivenessScreen, SessionStatus_Table) {
    struct Case {
        int status;
        int reason;  // -1: permission denied to the owner
    };
    const Case cases[] = {{4, -1}, {5, 5},  {6, 2}, {7, 2}, {8, 4},  {10, 1}, {11, 1},
                          {14, 6}, {15, 3}, {3, 0}, {9, 0}, {12, 0}, {13, 0}, {16, 0}};
    for (const auto& c : cases) {
        auto owner = std::make_shared<Owner>();
        auto screen = QVLiveness3DVC::controllerWithDelegate(owner);
        screen->view();
        screen->processSessionFailWithStatus(c.status);
        if (c.reason < 0) {
            ASSERT_EQ(owner->failedToInitialize.size(), 1U);
            // Only status 4 goes to the owner, and it carries the permission error, unlike the
            // empty error of an SDK that cannot start.
            EXPECT_TRUE(qv_isPermissionDenied(owner->failedToInitialize[0]));
        } else {
            // Compares with the text for the expected reason, so the table stays valid when the
            // wording changes.
            EXPECT_EQ(screen->statusLabel()->text(), screen->statusForFailReason(c.reason)) << c.status;
        }
    }
    // Without an owner, status 4 shows a failure.
    auto orphan = QVLiveness3DVC::controllerWithDelegate({});
    orphan->view();
    orphan->processSessionFailWithStatus(4);
    EXPECT_EQ(orphan->statusLabel()->text(), "Check failed, please try again.");
}

// The time-out's text asks for a tap on "Resume": its button says so, and starts a new attempt.
TEST_F(LivenessScreen, TimeOut_ItsButtonSaysResumeAsItsTextAsks) {
    sdk_->makeReady();
    sdk_->queueResult({});
    present();
    untilResult();
    // Session status 8 becomes reason 4, the time-out. A scan is still waiting, so the text
    // appears only after it has closed, hence the loop run that follows.
    screen_->processSessionFailWithStatus(8);
    loop_.runUntilIdle();
    EXPECT_EQ(screen_->statusLabel()->text(), "You've been inactive for a while. Tap Resume to continue.");
    EXPECT_EQ(screen_->actionButton()->title(ui::StateNormal), "Resume");
    screenshot("timeout");
    // A later failure of another kind must put the button back to "Retry" and not keep the title
    // from the time-out.
    screen_->processSessionFailWithStatus(3);  // a scan that saw a face but did not complete
    loop_.runUntilIdle();
    EXPECT_EQ(screen_->statusLabel()->text(), "Check failed, please try again.");
    EXPECT_EQ(screen_->actionButton()->title(ui::StateNormal), "Retry");
}

// Once the library is locked out another attempt is pointless, so only the cancel button stays.
// The same reason after unlocking brings the retry button back.
TEST_F(LivenessScreen, LockedOut_FailureWithoutRetry) {
    screen_->view();
    sdk_->setLockedOut(true);
    screen_->processFailWithReason(0);
    EXPECT_EQ(screen_->actionButton()->alpha(), 0);
    EXPECT_EQ(screen_->cancelButton()->alpha(), 1);
    sdk_->setLockedOut(false);
    screen_->processFailWithReason(0);
    EXPECT_EQ(screen_->actionButton()->alpha(), 1);
    EXPECT_EQ(screen_->actionButton()->title(ui::StateNormal), "Retry");
}

// With a scan still open, a pass goes through the library, which is told to succeed; the owner is
// then informed without a further tap.
TEST_F(LivenessScreen, Pass_WhileScanWaits_OwnerHearsOnceWithoutATap) {
    sdk_->makeReady();
    sdk_->queueResult({});
    present();
    untilResult();
    // The library is kept waiting until there is a verdict, and nothing may be answered on its
    // behalf before that.
    EXPECT_EQ(callsNamed("answer").size(), 0U);
    screen_->processSuccess();
    untilAnswered();
    ASSERT_EQ(owner_->completed.size(), 1U);
    EXPECT_FALSE(owner_->completed[0]);
    EXPECT_EQ(callsNamed("answer"), (std::vector<std::string>{"answer 0 succeed"}));
}

TEST_F(LivenessScreen, RetryThenPass_OneAnswerPerResult) {
    sdk_->makeReady();
    sdk_->queueResult({});
    sdk_->queueResult({.sessionId = "session-2"});
    present();
    untilResult();
    screen_->processRetry(1, {});
    // Waits for the second result in the log first, so the pending callback seen next belongs to
    // it and not to the one just answered.
    ASSERT_TRUE(loop_.runUntil([&] { return callsNamed("result").size() == 2; }));
    untilResult();
    screen_->processSuccess();
    untilAnswered();
    // Each result is answered once and under its own index: result 0 is sent back for a retry,
    // result 1 is passed.
    EXPECT_EQ(callsNamed("answer"), (std::vector<std::string>{"answer 0 retry", "answer 1 succeed"}));
    ASSERT_EQ(owner_->completed.size(), 1U);
    EXPECT_FALSE(owner_->completed[0]);
}

TEST_F(LivenessScreen, CancelledScan_ReachesTheOwnerOnce) {
    sdk_->makeReady();
    // Session status 2 is the user's cancel. The screen settles it alone, with no verdict from the
    // test, which is why the session table has no row for it.
    sdk_->queueResult({.status = 2});
    present();
    untilAnswered();
    ASSERT_EQ(owner_->completed.size(), 1U);
    EXPECT_TRUE(qv_isCancelled(owner_->completed[0]));
    EXPECT_EQ(callsNamed("answer"), (std::vector<std::string>{"answer 0 cancel"}));
}

// A failure cannot be seen while the scan covers the screen, so the scan is closed first and the
// text is shown afterwards.
TEST_F(LivenessScreen, FailureWhileScanWaits_DeferredUntilTheScanClosed) {
    sdk_->makeReady();
    sdk_->queueResult({});
    present();
    untilResult();
    screen_->processFailWithReason(5);
    // The library was told to close; the failure shows once it has.
    EXPECT_EQ(callsNamed("answer"), (std::vector<std::string>{"answer 0 cancel"}));
    loop_.runUntilIdle();
    // Nothing may still be presented on top of the liveness screen. The first half guards against
    // there being no presented screen at all.
    EXPECT_FALSE(root_->presentedViewController() && root_->presentedViewController()->presentedViewController());
    EXPECT_EQ(screen_->statusLabel()->text(), screen_->statusForFailReason(5));
    EXPECT_EQ(screen_->statusLabel()->alpha(), 1);
    // A failure is not an end: the user can still retry or cancel, so the owner is not told yet.
    EXPECT_EQ(owner_->answers(), 0U);
    screenshot("failure");
}

// Checks the screen makes by itself before any verdict. Missing scan data asks the library for
// another try; a lock-out or a failed session closes it.
TEST_F(LivenessScreen, ScanResultChecks_Table) {
    struct Case {
        const char* name;
        ScriptedZoomSDK::ScriptedResult result;
        bool lockedOut;
        const char* answer;
    };
    const Case cases[] = {
        {"no face metrics", {.faceMetrics = false}, false, "answer 0 retry"},
        {"no face map", {.faceMap = false}, false, "answer 0 retry"},
        {"empty audit trail", {.auditTrailFrames = 0}, false, "answer 0 retry"},
        {"locked out", {}, true, "answer 0 cancel"},
        {"device phase failed", {.status = 5}, false, "answer 0 cancel"},
    };
    for (const auto& c : cases) {
        // Clears the call log too, so the answer of each row is again number 0.
        sdk_->reset();
        sdk_->makeReady();
        sdk_->queueResult(c.result);
        sdk_->setLockedOut(c.lockedOut);  // read when the result arrives
        screen_ = newScreen();
        present();
        ASSERT_TRUE(loop_.runUntil([&] { return !callsNamed("answer").empty(); })) << c.name;
        EXPECT_EQ(callsNamed("answer").front(), c.answer) << c.name;
        root_->dismissViewController(false);
        loop_.runUntilIdle();
    }
}

TEST_F(LivenessScreen, LibraryClosingByItself_ReportsACancel) {
    sdk_->makeReady();
    // The library goes away without delivering a result. The owner must still hear something, or
    // it would wait forever.
    sdk_->queueResult({.closeInstead = true});
    present();
    untilAnswered();
    ASSERT_EQ(owner_->completed.size(), 1U);
    EXPECT_TRUE(qv_isCancelled(owner_->completed[0]));
}

// The counterpart of a pass during a scan: with no scan waiting for an answer, the success is
// shown and the owner is told only after "Continue".
TEST_F(LivenessScreen, PassAfterScanClosed_ShowsSuccessAndOnlyTheTapEnds) {
    screen_->view();
    // The SDK is not ready, so no scan opens and no callback is pending when the pass arrives.
    present();
    screen_->processSuccess();
    loop_.runUntilIdle();
    EXPECT_EQ(screen_->statusLabel()->text(), "Success!");
    EXPECT_EQ(screen_->actionButton()->title(ui::StateNormal), "Continue");
    EXPECT_EQ(owner_->answers(), 0U);
    screenshot("success");
    screen_->actionButtonTapped();
    ASSERT_EQ(owner_->completed.size(), 1U);
    EXPECT_FALSE(owner_->completed[0]);
}

TEST_F(LivenessScreen, Screenshots_InitializingAndRetryPanels) {
    present();
    screenshot("initializing");
    EXPECT_EQ(screen_->progressLabel()->text(), "Initializing...");
    // With no scan open, the retry request shows the panel on the screen itself. Reason 2 selects
    // the camera-height hint.
    screen_->processRetry(2, {});
    // Gives the panel time to fade in fully before its alpha is checked.
    loop_.advance(2s);
    EXPECT_EQ(screen_->retryView()->alpha(), 1);
    EXPECT_EQ(screen_->retryView()->hintLabel()->text(), "\u2022 Raise Camera Up To Eye Level");
    screenshot("retry-face-angle");
    // With reason 0 and a sample picture the panel shows images instead of a hint. The plain grey
    // picture stands for the user's own scan.
    screen_->processRetry(0, ui::Image::solid(ui::Color::white(0.6), {30, 40}));
    loop_.advance(2s);
    EXPECT_EQ(screen_->retryView()->imageLabel1()->text(), "Your ZoOm");
    screenshot("retry-sample");
    // The panel's retry button starts a new attempt.
    screen_->retryView()->retryButton()->sendActions(ui::ControlEvent::TouchUpInside);
    // The same text as after retake(), which shows that the button led to a repeated attempt and
    // not to a first one.
    EXPECT_EQ(screen_->progressLabel()->text(), "Just a second...");
}

}  // namespace

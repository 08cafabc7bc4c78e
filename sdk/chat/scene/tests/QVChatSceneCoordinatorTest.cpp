/*
 * Tests the chat scene through its coordinator and the facade: the stack and its bar, permissions,
 * uploads, pickers, movies and repeated taps. ChatSceneTest installs a capture maker that returns
 * a FakeCapture and remembers it, so a test can send attachments or end the scene by hand through
 * `photos`. Main-thread work is driven through loop_, while captures are made on the global queue,
 * so tests wait for started(n) before they look at one. Tests that need the service's answers run
 * a ReferenceService and connect the engine to it; the others set up a session and leave it
 * unconnected.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/FileLocations.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TraitCollection.h"
#include "platform/ui/Window.h"
#include "platform/ui/services/Services.h"
#include "platform/ui/services/VideoPlayerController.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "platform/ui/text/AttributedString.h"
#include "platform/ui/text/TextLabel.h"
#include "platform/ui/text/TextLayout.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/chat/picker/QVPickViewController.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/scene/testing/ScenarioRoad.h"
#include "sdk/chat/support/QVSupportViewController.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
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
#include "sdk/core/theme/KYCImageConfig.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "tools/reference-service/DemoVerification.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/UploadEndpoint.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace fs = std::filesystem;

namespace {

// A capture scene without a camera. It is a QVUploadProgress as well, so
// displayProgressBarWithProgress finds it by its cast and the course of an upload lands in
// `events`.
class FakeCapture final : public QVCaptureScene, public QVUploadProgress {
public:
    void setPhotoScenario(const std::shared_ptr<QVAttachmentScenario>& s) override { scenario = s; }
    // Starts once the chat coordinator follows its signal.
    void start() override {
        // Fails when presentPhotoFor starts the scene before subscribing to its signal, or
        // subscribes twice.
        EXPECT_EQ(photos.subscriberCount(), 1u);
        ++starts;
    }
    rx::Signal<QVAttachmentList> photoSignal() override { return photos.signal(); }
    void uploadStarted() override { events.push_back("started"); }
    // Fractions are not recorded, so an upload leaves two entries in `events` however many steps
    // it reports.
    void uploadProgress(double) override {}
    void uploadFailed(std::function<void()>) override { events.push_back("failed"); }
    void uploadCompleted() override { events.push_back("completed"); }

    // Set before start, so it can be read once `starts` is above zero.
    std::shared_ptr<QVAttachmentScenario> scenario;
    // Raised on the global queue and read by the waiting test, hence atomic.
    std::atomic<int> starts = 0;
    rx::Subject<QVAttachmentList> photos;
    // Filled from the main queue only, so it needs no lock, unlike captures_.
    std::vector<std::string> events;
};

// Gives a test a fresh data directory, reset services, the installed chat scene and a window whose
// root is `host_`. TearDown undoes the process-wide parts, which would otherwise reach into the
// next test.
class ChatSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's directory.
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("chat-scene-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        foundation::FileLocations::setDataDirectory(dir_);
        ui::Services::reset();
        QVChatSceneCoordinator::install();
        // Called on the global queue.
        QVChatSceneCoordinator::setCaptureSceneMaker([this](std::shared_ptr<QVBaseNavigationController>) {
            auto capture = std::make_shared<FakeCapture>();
            std::lock_guard lock(capturesMutex_);
            captures_.push_back(capture);
            return capture;
        });
        window_->makeKeyAndVisible();
        window_->setRootViewController(host_);
    }
    void TearDown() override {
        {
            // A capture the applicant left: its signal ends, and so does the subscription.
            std::lock_guard lock(capturesMutex_);
            for (auto& capture : captures_) capture->photos.sendError(qv_cancelled());
        }
        // The session ends before the scene is dismissed, and the loop then gets two seconds to
        // finish both while the makers are still installed.
        if (auto engine = QVEngine::instance()) engine->shutdown();
        QVFacade::dismissChatScene();
        loop_.advance(std::chrono::seconds(2));
        // The maker captures `this`, so it has to go before the fixture does.
        QVChatSceneCoordinator::setCaptureSceneMaker({});
        QVChatSceneCoordinator::setChatScreenMaker({});
        QVFacade::setChatScenes({});
        fs::remove_all(dir_);
    }
    // Sets up a session and presents the chat, but does not connect. A test that needs the service
    // passes its address and connects the engine itself.
    std::shared_ptr<ui::NavigationController> presentChat(const std::string& base = "127.0.0.1:9") {
        EXPECT_TRUE(
            QVFacade::setupForApplicant("applicant-1", "token", "en_US", "help@example.org", base, nullptr, nullptr));
        auto nav = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat"));
        EXPECT_TRUE(nav);
        // EXPECT_TRUE only records the failure, so this return keeps the null from being used
        // below.
        if (!nav) return nullptr;
        host_->presentViewController(nav, false);
        loop_.advance(std::chrono::seconds(1));
        return nav;
    }
    // The engine hands the scenario to a callback that writes into a local by reference, so this
    // waits for the callback before it returns. Callers check the result for null.
    std::shared_ptr<QVAttachmentScenario> debugScenario(bool video) {
        std::shared_ptr<QVAttachmentScenario> scenario;
        auto done = [&](const std::shared_ptr<QVAttachmentScenario>& s) { scenario = s; };
        if (video)
            QVEngine::instance()->getDebugVideoScenario(done);
        else
            QVEngine::instance()->getDebugPhotoScenario(done);
        loop_.runUntil([&] { return scenario != nullptr; });
        return scenario;
    }

    fs::path dir_;
    dispatch::TestRunLoop loop_;
    std::shared_ptr<ui::Window> window_ = std::make_shared<ui::Window>();
    std::shared_ptr<ui::ViewController> host_ = std::make_shared<ui::ViewController>();
    // The capture made last once it started, and how many were made.
    std::shared_ptr<FakeCapture> started(size_t count) {
        std::lock_guard lock(capturesMutex_);
        // The count is exact: with two captures made, started(1) and started(3) both answer null.
        // `count` must be at least 1, since back() needs an entry. The check of `starts` keeps a
        // capture back that is made but not yet running.
        return captures_.size() == count && captures_.back()->starts > 0 ? captures_.back() : nullptr;
    }
    size_t captureCount() {
        std::lock_guard lock(capturesMutex_);
        return captures_.size();
    }

    // The maker appends on the global queue while tests read, so each use of captures_ takes this
    // lock.
    std::mutex capturesMutex_;
    std::vector<std::shared_ptr<FakeCapture>> captures_;
    // What the host's connection callbacks saw, on the main thread.
    std::vector<std::string> connectionLog_;
};

}  // namespace

TEST_F(ChatSceneTest, StackIsAnEmptyRootAndTheChatWithAThemedBar) {
    auto nav = presentChat();
    ASSERT_TRUE(nav);
    // The empty root that start pushes, and the chat screen above it.
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto coordinator = QVChatSceneCoordinator::current();
    ASSERT_TRUE(coordinator);
    EXPECT_EQ(nav->topViewController(), coordinator->chatController().get());
    EXPECT_EQ(nav->modalPresentationStyle(), ui::ModalPresentationStyle::FullScreen);
    ASSERT_EQ(coordinator->chatController()->navigationItem().rightBarButtonItems.size(), 1u);

    // The support button pushes the support screen; popping it is allowed.
    coordinator->chatController()->navigationItem().rightBarButtonItems[0]->trigger();
    loop_.advance(std::chrono::seconds(1));
    EXPECT_TRUE(dynamic_cast<QVSupportViewController*>(nav->topViewController()));
    // The pop handler compares the leaving screen with the chat screen. This one is another
    // screen, so the pop goes through and the session stays.
    nav->tapBackButton();
    loop_.advance(std::chrono::seconds(1));
    EXPECT_EQ(nav->topViewController(), coordinator->chatController().get());
}

TEST_F(ChatSceneTest, ChatBackButtonShutsDownAndDismissesWithoutPopping) {
    auto nav = presentChat();
    ASSERT_TRUE(nav);
    auto chat = nav->topViewController();
    nav->tapBackButton();
    loop_.advance(std::chrono::seconds(2));
    EXPECT_FALSE(QVEngine::instance()) << "the session ended";
    EXPECT_EQ(host_->presentedViewController(), nullptr) << "the whole stack was dismissed";
    // Still two: the handler refused the pop, so the chat screen stays on the stack that was
    // dismissed. `nav` keeps that stack alive for these checks.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->topViewController(), chat);
    EXPECT_FALSE(QVFacade::chatSceneCoordinator());
}

TEST_F(ChatSceneTest, PermissionsFollowTheStepsAndCaptureOpensEvenWhenRefused) {
    auto nav = presentChat();
    ASSERT_TRUE(nav);
    auto coordinator = QVChatSceneCoordinator::current();
    struct Case {
        const char* name;
        bool video;
        bool noSteps;
        bool grant;
        // How often access to the camera and to the microphone is expected to be requested.
        int videoRequests, audioRequests;
    };
    const std::vector<Case> cases = {
        {"photo asks for the camera", false, false, true, 1, 0},
        {"video asks for camera and microphone", true, false, true, 1, 1},
        {"no steps ask for nothing", false, true, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the grants and request counts of the case before. Otherwise the video case would
        // find the camera already authorised by the photo case and request it zero times instead
        // of once.
        ui::Services::reset();
        auto scenario = debugScenario(c.video);
        ASSERT_TRUE(scenario);
        // Without steps neither the photo nor the video flag is set in presentPhotoFor, so it
        // skips the permission request.
        if (c.noSteps) scenario->performAndWait([&] { scenario->setSteps({}); });
        // captures_ keeps the scenes of earlier cases, so the new one is counted from here: with
        // two made before, started(3) is awaited.
        const size_t before = captureCount();
        coordinator->presentPhotoFor(scenario);
        ASSERT_TRUE(loop_.runUntil([&] { return started(before + 1) != nullptr; }));
        EXPECT_EQ(started(before + 1)->scenario, scenario);
        EXPECT_EQ(ui::Services::shared().authorization->requests(ui::MediaType::Video), c.videoRequests);
        EXPECT_EQ(ui::Services::shared().authorization->requests(ui::MediaType::Audio), c.audioRequests);
        EXPECT_EQ(nav->presentedViewController(), nullptr) << "no alert when granted";
    }

    ui::Services::reset();
    // The camera request is now answered with a refusal.
    ui::Services::shared().authorization->script(ui::MediaType::Video, false);
    const size_t before = captureCount();
    coordinator->presentPhotoFor(debugScenario(false));
    // Both are awaited together, because the alert goes through the main queue and the scene opens
    // on the global queue, in either order.
    ASSERT_TRUE(loop_.runUntil([&] { return nav->presentedViewController() && started(before + 1); }));
    auto* alert = dynamic_cast<ui::AlertController*>(nav->presentedViewController());
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(), "alert_permissions_error_video");
    // Settings comes first and cancel second, which is why tapAction(0) below opens the settings.
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[0].title, "alert_open_settings");
    EXPECT_EQ(alert->actions()[1].style, ui::AlertActionStyle::Cancel);
    EXPECT_TRUE(started(before + 1)) << "capture opens all the same";
    // The alert is presented with an animation; this lets it finish before the snapshot.
    loop_.advance(std::chrono::seconds(1));
    const auto shotDir = fs::path(QV_BINARY_DIR) / "screenshots" / "chat";
    fs::create_directories(shotDir);
    EXPECT_TRUE(window_->snapshot(2).writePng(shotDir / "alert-permissions.png"));
    alert->tapAction(0);
    loop_.advance(std::chrono::seconds(1));
    EXPECT_EQ(ui::Services::shared().urlOpener->opened, (std::vector<std::string>{"app-settings:"}));
}

TEST_F(ChatSceneTest, DebugUploadShutsTheSocketFirstAndReconnectsAfterASuccessOnly) {
    ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    refservice::UploadEndpoint uploads(service);
    // Answers are used in order: the first upload gets a 500, the second a 200, matching the two
    // steps below.
    uploads.scriptAnswers({refservice::Answer::json(500, {}), refservice::Answer::json(200, {})});
    auto settings = std::make_shared<KYCSettings>();
    settings->setDebug({{KYCSettings::kDebugSimulateUploadWithoutSocket, true}});
    ASSERT_TRUE(QVFacade::setupForApplicant("applicant-1", "token", "en_US", "help@example.org",
                                            "127.0.0.1:" + std::to_string(service.port()), nullptr, nullptr, settings));
    ASSERT_TRUE(QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat")));
    auto engine = QVEngine::instance();
    // The log is a member because the engine's callbacks refer to it and TearDown shuts the engine
    // down when the test's locals are already gone.
    auto& log = connectionLog_;
    engine->setOnConnecting([&] { log.push_back("connecting"); });
    engine->setOnConnectionEstablished([&] { log.push_back("connected"); });
    engine->setOnConnectionShutdown([&] { log.push_back("shutdown"); });
    engine->connectWithExpirationHandler([] {}, [](bool) {});
    // The first connection must be complete before an upload starts, so that its entries are not
    // mistaken for a reconnect.
    ASSERT_TRUE(loop_.waitUntil([&] { return std::count(log.begin(), log.end(), "connected") == 1; }));

    QVChatSceneCoordinator::current()->presentPhotoFor(debugScenario(false));
    ASSERT_TRUE(loop_.runUntil([&] { return started(1) != nullptr; }));
    auto capture = started(1);
    // One list serves both sends, so the ids of the retry can be compared with those of the first
    // upload.
    const QVAttachmentList photo = {QVMediaAttachment::attachWithDataImage({0xFF, 0xD8, 0xFF, 0xD9})};
    const auto count = [&](const std::string& what) { return std::count(log.begin(), log.end(), what); };

    // The service refuses the first upload; the applicant accepts the last step again.
    struct Step {
        const char* name;
        const char* outcome;
    };
    // Refused: the one reconnect is the engine's own; accepted: the debug mode's.
    const std::vector<Step> steps = {{"refused", "failed"}, {"accepted", "completed"}};
    size_t from = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Both records are emptied for each step, so the counts below cover one upload only.
        log.clear();
        capture->events.clear();
        capture->photos.sendNext(photo);
        // Two events are the start and the outcome. The reconnect is logged separately and may
        // come before or after them.
        ASSERT_TRUE(loop_.waitUntil([&] { return capture->events.size() == 2 && count("connecting") > 0; }));
        // Runs whatever is still queued, so a surplus event or a second reconnect would show in
        // the checks that follow.
        loop_.runUntilIdle();
        EXPECT_EQ(capture->events, (std::vector<std::string>{"started", step.outcome}));
        // The service counts uploads over the whole test, so the first step waits for one and the
        // second for two.
        ASSERT_TRUE(uploads.waitForUploads(++from, std::chrono::seconds(5)));
        EXPECT_EQ(count("shutdown"), 1) << "the socket is shut before each upload";
        EXPECT_EQ(count("connecting"), 1) << "one reconnect after the upload";
    }
    // The retry is the same reply: its client id and file ids stay.
    const auto sent = uploads.uploads();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_TRUE(sent[0].event && sent[1].event);
    EXPECT_EQ(sent[1].event->value("clientId", ""), sent[0].event->value("clientId", ""));
    // Backs up the comparison above: two missing ids would both read as an empty string and pass
    // as equal.
    EXPECT_FALSE(sent[0].event->value("clientId", "").empty());
    EXPECT_EQ(sent[1].event->at("files"), sent[0].event->at("files"));
    ASSERT_EQ(sent[1].files().size(), 1u);
    EXPECT_EQ(sent[1].files()[0].fileName, sent[0].files().at(0).fileName);
    ::unsetenv("QV_IGNORE_SSL_KEY");
}

namespace {
using qvtest::installPressingChatScreen;
}  // namespace

TEST_F(ChatSceneTest, ThroughTheFacadeAPickerQuestionIsAnsweredByTappingARow) {
    ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    refservice::DemoVerification demo(service, {"applicant-1", "ACCEPTED"});
    demo.start();
    // Installed before the chat is presented, because the maker is read when the scene starts.
    installPressingChatScreen();
    auto nav = presentChat("127.0.0.1:" + std::to_string(service.port()));
    ASSERT_TRUE(nav);
    std::optional<bool> accepted;
    QVEngine::instance()->connectWithExpirationHandler([] {}, [&](bool ok) { accepted = ok; });

    // The greeting's question is answered by its first button; the picker question opens the picker.
    ASSERT_TRUE(loop_.waitUntil([&] { return dynamic_cast<QVPickViewController*>(nav->topViewController()); }));
    // Lets the push finish, so the rows are in place for the tap.
    loop_.advance(std::chrono::seconds(1));
    auto* picker = dynamic_cast<QVPickViewController*>(nav->topViewController());
    ASSERT_TRUE(picker);
    window_->layoutIfNeeded();
    ASSERT_FALSE(picker->displaySectionModels().empty());
    // Read before the tap, since the picker leaves the stack with it. It is the key of section 0,
    // row 0, the row tapped below.
    const std::string picked = picker->displaySectionModels()[0].cellModels().at(0).key();
    auto row = picker->tableView().rectForRow({0, 0});
    ASSERT_TRUE(row);
    // The row's centre is in the table's coordinates, and the window's tap needs it in the
    // window's.
    window_->tap(picker->tableView().convertPoint({row->midX(), row->midY()}, nullptr));
    loop_.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(dynamic_cast<QVPickViewController*>(nav->topViewController())) << "the picker popped itself";

    // Both ends are awaited: the service's run is complete and the host's callback has been given
    // its result.
    ASSERT_TRUE(loop_.waitUntil([&] { return demo.isComplete() && accepted.has_value(); }));
    EXPECT_TRUE(*accepted);
    const auto frames = service.webSocket().receivedFrames();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [&](const std::string& f) {
                                // The key is searched together with its quotes, so a longer string
                                // that merely contains it does not count. Frames without addEvents
                                // are not replies and are left out.
                                return f.find("addEvents") != std::string::npos &&
                                       f.find('"' + picked + '"') != std::string::npos;
                            }),
              1)
        << "one reply carrying the picked key";

    QVFacade::dismissChatScene();
    loop_.advance(std::chrono::seconds(2));
    EXPECT_EQ(host_->presentedViewController(), nullptr);
    ::unsetenv("QV_IGNORE_SSL_KEY");
}

// A movie row's play button and the preview's movie: the player over the chat plays the file.
TEST_F(ChatSceneTest, AMovieOpensInAPlayerOverTheChatThatPlaysIt) {
    auto nav = presentChat();
    ASSERT_TRUE(nav);
    const fs::path movie = dir_ / "movie.mp4";
    // Makes a one-second test picture of 64 by 48 at ten frames a second, so the test needs ffmpeg
    // on the path and stops at the next check without it.
    const std::string make =
        "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -pix_fmt yuv420p '" + movie.string() +
        "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    QVChatSceneCoordinator::openVideoByUrl(movie.string());
    // Half a second is well inside the one-second movie: playback has passed 0.1 s but not reached
    // the end. The two seconds further down go past it.
    loop_.advance(std::chrono::milliseconds(500));
    auto* player = dynamic_cast<ui::VideoPlayerController*>(window_->topViewController());
    ASSERT_TRUE(player);
    ASSERT_TRUE(player->playback());
    EXPECT_FALSE(player->showsError()) << player->playback()->errorMessage();
    EXPECT_TRUE(player->isPlaying());
    EXPECT_GT(player->playback()->currentTime(), 0.1);
    loop_.advance(std::chrono::seconds(2));
    EXPECT_TRUE(player->playback()->isAtEnd());
    // Dismissed before the next movie, so the lookup below cannot find this player again.
    player->dismissViewController(false);

    // A missing file still brings up the player; the error is shown inside it.
    QVChatSceneCoordinator::openVideoByUrl((dir_ / "missing.mp4").string());
    loop_.advance(std::chrono::seconds(1));
    player = dynamic_cast<ui::VideoPlayerController*>(window_->topViewController());
    ASSERT_TRUE(player);
    EXPECT_TRUE(player->showsError());
}

// A double tap on a message scenario's button sends one reply.
TEST_F(ChatSceneTest, ADoubleTapOnAMessageButtonSendsOneReply) {
    ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    const auto question = qvtest::updateEvents(nlohmann::json::array({qvtest::serverAction(
        "E-1", "S-1", 1000, "Ready?",
        {{{"scenarioType", "MESSAGE_SCENARIO"}, {"scenarioCode", "ready"}, {"displayText", "Yes"}}})}));
    // The 2 makes the list press the button twice in a row. Both presses name the same scenario,
    // and wasReplied lets only the first reach the engine.
    auto nav = qvtest::startScenarioRoad(service, question, *host_, 2);
    ASSERT_TRUE(nav);
    // Counts what the service received, so a second reply shows here wherever in the app it came
    // from.
    const auto replies = [&] {
        const auto frames = service.webSocket().receivedFrames();
        return std::count_if(frames.begin(), frames.end(), [](const std::string& f) {
            return f.find("addEvents") != std::string::npos &&
                   f.find(R"("requestScenarioCode":"ready")") != std::string::npos;
        });
    };
    ASSERT_TRUE(qvtest::drive(
        loop_, [&] { return replies() >= 1; }, std::chrono::seconds(10)))
        << ::testing::PrintToString(service.webSocket().receivedFrames());
    // A second reply would follow the first at once; give it time to show.
    EXPECT_FALSE(qvtest::drive(
        loop_, [&] { return replies() >= 2; }, std::chrono::seconds(2)));
    EXPECT_EQ(replies(), 1);
    ::unsetenv("QV_IGNORE_SSL_KEY");
}

// Taps on attachment buttons: a second tap on the same scenario opens nothing while its scene is
// open, a tap on another scenario opens its own scene at once, and an ended scene frees its
// scenario for a new tap.
TEST_F(ChatSceneTest, AnAttachmentScenarioOpensOneSceneAtATimeAndOthersAreNotHeldBack) {
    auto nav = presentChat();
    ASSERT_TRUE(nav);
    auto coordinator = QVChatSceneCoordinator::current();
    auto first = debugScenario(false);
    auto second = debugScenario(true);
    ASSERT_TRUE(first && second);
    // Claims compare pointers, so the two must be different objects for the second one to open its
    // own scene.
    ASSERT_NE(first, second);

    // Both taps come before the main loop runs again. The second one meets the claim of the first,
    // whether or not the scene has been made by then.
    coordinator->didSelectScenario(first);
    coordinator->didSelectScenario(first);
    ASSERT_TRUE(loop_.runUntil([&] { return started(1) != nullptr; }));
    // The first scene has not ended, so this passes only if claims are held per scenario and not
    // for the whole chat.
    coordinator->didSelectScenario(second);
    ASSERT_TRUE(loop_.runUntil([&] { return started(2) != nullptr; })) << "the first scene still open";
    loop_.runUntilIdle();
    EXPECT_EQ(captureCount(), 2u) << "the double tap opened one scene";

    std::shared_ptr<FakeCapture> firstCapture;
    {
        std::lock_guard lock(capturesMutex_);
        // The first capture made belongs to the first tap, since the second scenario was tapped
        // only after it had started.
        firstCapture = captures_.front();
    }
    EXPECT_EQ(firstCapture->scenario, first);
    // Unlike the double tap above, this one comes when the scene is certainly running; the entry
    // must still refuse it.
    coordinator->didSelectScenario(first);
    loop_.runUntilIdle();
    EXPECT_EQ(captureCount(), 2u);
    // A completion runs the same handler as an error and removes the entry of this scene.
    firstCapture->photos.sendCompleted();
    // The end reaches the chat through the upload queue: tap until the scenario is free again.
    ASSERT_TRUE(loop_.runUntil([&] {
        // Taps made before the entry is removed are refused by claim, so repeating them opens
        // nothing extra. The count stops the tapping once the third scene exists.
        if (captureCount() == 2) coordinator->didSelectScenario(first);
        return started(3) != nullptr;
    }));
    EXPECT_EQ(started(3)->scenario, first);
}

// A double tap on a picker scenario's button opens one picker.
TEST_F(ChatSceneTest, ADoubleTapOnAPickerButtonOpensOnePicker) {
    ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
    refservice::ReferenceService service;
    ASSERT_TRUE(service.start());
    const nlohmann::json question = {{"method", "updateEvents"},
                                     {"result",
                                      {{{"eventType", "ACTION"},
                                        {"id", "E-1"},
                                        {"clientId", "S-1"},
                                        {"createdAt", 1000},
                                        {"source", "SERVER"},
                                        {"message", "Which country?"},
                                        {"scenarios",
                                         {{{"scenarioType", "PICK_SCENARIO"},
                                           {"scenarioCode", "document-country"},
                                           {"displayText", "Choose a country"},
                                           {"mapId", "countries"},
                                           {"messageTemplate", "%s"}}}}}}}};
    // Two presses again. The second is refused by the claim while the sections are on their way,
    // or by the search of the stack once the picker is shown.
    auto nav = qvtest::startScenarioRoad(service, question, *host_, 2);
    ASSERT_TRUE(nav);
    // Counts pickers over the whole stack, not just the top, so one lying beneath another would be
    // found too.
    const auto pickers = [&] {
        const auto& stack = nav->viewControllers();
        return std::count_if(stack.begin(), stack.end(),
                             [](const auto& c) { return dynamic_cast<QVPickViewController*>(c.get()) != nullptr; });
    };
    ASSERT_TRUE(qvtest::drive(
        loop_, [&] { return pickers() >= 1; }, std::chrono::seconds(10)));
    // A second picker would follow the first at once; give it time to show.
    EXPECT_FALSE(qvtest::drive(
        loop_, [&] { return pickers() >= 2; }, std::chrono::seconds(2)));
    EXPECT_EQ(pickers(), 1);

    ::unsetenv("QV_IGNORE_SSL_KEY");
}

namespace {
// A host's image provider with a back indicator of its own: a filled triangle.
class BackIndicatorImages final : public KYCImageConfig {
public:
    ui::Image imageForName(const std::string& name) const override {
        // Other names go to the base class, so the remaining images stay the default ones.
        if (name != "backIndicator") return KYCImageConfig::imageForName(name);
        constexpr int kW = 13, kH = 21;
        std::vector<std::uint8_t> bgra(kW * kH * 4, 0);
        // Only the alpha byte is set, which gives a black triangle pointing left. Row y is opaque
        // from x = |y - 10| * 13 / 11: row 10 from x = 0, row 5 from x = 5, rows 0 and 20 from x =
        // 11. Dividing by 11 and not 10 keeps the outer rows from being empty, as 10 * 13 / 10
        // would give 13, past the last column.
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if (x >= std::abs(y - kH / 2) * kW / (kH / 2 + 1)) bgra[(y * kW + x) * 4 + 3] = 255;
        // kW * 4 is the length of a row in bytes: 13 pixels of 4 bytes make 52.
        return ui::Image::fromPixels(kW, kH, kW * 4, ui::PixelFormat::BGRA8, bgra);
    }
};
}  // namespace

// The host's "backIndicator" image is the bar's back indicator; the title the host gives without a
// colour takes the theme's title colour, in both looks.
TEST_F(ChatSceneTest, TheHostsBackIndicatorAndTitleColourOnTheBar) {
    struct Case {
        ui::InterfaceStyle style;
        std::uint32_t title;  // the theme's navigationTitleColor
        const char* shot;
    };
    for (const Case& c : {Case{ui::InterfaceStyle::Light, 0xFF000000u, "back-indicator-light.png"},
                          Case{ui::InterfaceStyle::Dark, 0xFF999999u, "back-indicator-dark.png"}}) {
        // Set before the session and the chat are made, because the bar is given its colours when
        // the coordinator receives its navigation controller.
        auto traits = ui::TraitCollection::current();
        traits.userInterfaceStyle = c.style;
        ui::TraitCollection::setCurrent(traits);
        ASSERT_TRUE(QVFacade::setupForApplicant("applicant-1", "token", "en_US", "help@example.org", "127.0.0.1:9",
                                                nullptr, std::make_shared<BackIndicatorImages>()));
        // Carries a font but no colour, so a colour found on the title later must have come from
        // the theme.
        ui::TextAttributes font;
        font.font = ui::Font::boldSystem(17);
        auto nav = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Verification", font));
        ASSERT_TRUE(nav);
        host_->presentViewController(nav, false);
        loop_.advance(std::chrono::seconds(1));
        auto coordinator = QVChatSceneCoordinator::current();
        ASSERT_TRUE(coordinator);
        auto* title = dynamic_cast<ui::TextLabel*>(coordinator->chatController()->navigationItem().titleView.get());
        ASSERT_TRUE(title && title->textLayout());
        // The attributes at the first character; the title was given one set of attributes for its
        // whole text.
        const auto colour = title->textLayout()->text().attributesAt(0).foregroundColor;
        ASSERT_TRUE(colour) << "the title has no colour of the theme";
        EXPECT_EQ(colour->argb(), c.title);

        // Pushes the support screen, whose back button is the one examined here.
        coordinator->chatController()->navigationItem().rightBarButtonItems[0]->trigger();
        loop_.advance(std::chrono::seconds(1));
        ASSERT_TRUE(dynamic_cast<QVSupportViewController*>(nav->topViewController()));
        auto* back = nav->navigationBar().backButton();
        ASSERT_TRUE(back);
        EXPECT_FALSE(back->image(ui::StateNormal).isNull()) << "no back indicator image";
        EXPECT_FALSE(nav->navigationBar().backIndicatorTransitionMaskImage.isNull());
        EXPECT_EQ(back->currentTitle().find("\u2039"), std::string::npos) << "the chevron stays beside the image";
        window_->layoutIfNeeded();
        const auto shotDir = fs::path(QV_BINARY_DIR) / "screenshots" / "chat";
        fs::create_directories(shotDir);
        EXPECT_TRUE(window_->snapshot(2).writePng(shotDir / c.shot));

        // Each pass ends its session and scene, so the next one builds its bar from the new style.
        if (auto engine = QVEngine::instance()) engine->shutdown();
        QVFacade::dismissChatScene();
        loop_.advance(std::chrono::seconds(2));
    }
    // The current traits outlive the test, so the light style is put back for those that follow.
    auto traits = ui::TraitCollection::current();
    traits.userInterfaceStyle = ui::InterfaceStyle::Light;
    ui::TraitCollection::setCurrent(traits);
}

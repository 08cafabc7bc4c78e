// The chat screen with the real rows: a conversation as a person sees it, and the whole road from
// the reference service through the engine and the event list manager to the screen's rows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/foundation/FileLocations.h"
#include "platform/rx/Subject.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/services/Services.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/chat/picker/QVPickViewController.h"
#include "sdk/chat/rows/QVActionCell.h"
#include "sdk/chat/rows/QVActionCellLayout.h"
#include "sdk/chat/rows/QVBaseCellLayout.h"
#include "sdk/chat/rows/QVMessageCellLayout.h"
#include "sdk/chat/scene/QVCaptureScene.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/screen/QVChatViewController.h"
#include "sdk/chat/screen/QVSpinnerTitleView.h"
#include "sdk/core/datamodel/QVEventSubject.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/models/QVOrphanActionEvent.h"
#include "sdk/core/network/QVSocket.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/store/OCDManager.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/theme/QVBundle.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "tools/reference-service/DemoVerification.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Points the SDK at the resources in the source tree; both fixtures call it before they create a
// screen.
void useSdkBundle() { qv_setQVBundlePath(fs::path(QV_SOURCE_DIR) / "resources" / "sdk"); }

// The event behind each shown row, in display order.
std::vector<std::shared_ptr<const QVOrphanEvent>> shownEvents(QVChatViewController& chat) {
    std::vector<std::shared_ptr<const QVOrphanEvent>> out;
    // A layout that is no QVBaseCellLayout is skipped, so the result can be shorter than the list;
    // callers therefore compare its size with the collection's item count too.
    for (const auto& l : chat.layouts())
        if (auto row = std::dynamic_pointer_cast<QVBaseCellLayout>(l)) out.push_back(row->event());
    return out;
}

// Takes the picture at scale 1 and replaces an earlier one of the same name. A failed write is
// recorded but does not end the test, and the path comes back so that a caller can read the
// picture in again.
fs::path writeShot(ui::Window& window, const std::string& name) {
    const auto dir = fs::path(QV_BINARY_DIR) / "screenshots" / "chat";
    fs::create_directories(dir);
    const auto path = dir / (name + ".png");
    EXPECT_TRUE(window.snapshot(1).writePng(path));
    return path;
}

// ---- a conversation as a person sees it ----

std::shared_ptr<QVOrphanMessageEvent> said(const std::string& text, bool outgoing, bool avatar = true) {
    auto m = std::make_shared<QVOrphanMessageEvent>();
    m->message = text;
    m->isOutgoing = outgoing;
    m->creationTime = "10:42";
    // The text doubles as the id, so messages in one list need different texts to stay distinct.
    m->uuid = text;
    m->setDisplayAvatarIfAvailable(avatar);
    m->setDeliveryStatus(QVDeliveryStatusRead);
    return m;
}

std::shared_ptr<QVOrphanActionEvent> asked(const std::string& text, std::vector<std::string> answers) {
    auto a = std::make_shared<QVOrphanActionEvent>();
    a->message = text;
    a->creationTime = "10:43";
    a->setDisplayAvatarIfAvailable(false);
    a->setDeliveryStatus(QVDeliveryStatusRead);
    for (const auto& answer : answers) a->buttons.push_back(QVScenarioButton::buttonWithMessage(answer, nullptr));
    // A question starts with its buttons on show; a test that wants it already answered turns them
    // off again.
    a->setDisplaysButtons(true);
    return a;
}

// Runs the chat screen without an event manager: rows come only from the test's own calls to show,
// insert and replace, and the services the screen asks are answered from the members here. The
// lambdas hold a pointer to the fixture, so it has to outlive the screen's work.
struct ChatLookFixture : ::testing::Test {
    dispatch::TestRunLoop loop;
    rx::Subject<unsigned> socketStates;
    bool reachable = true;
    std::shared_ptr<KYCSettings> settings = std::make_shared<KYCSettings>();
    std::shared_ptr<KYCColorConfig> colors = std::make_shared<KYCColorConfig>();
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
    std::shared_ptr<QVChatViewController> chat;

    void SetUp() override {
        useSdkBundle();
        ui::DeviceProfile::setCurrent(ui::DeviceProfile::phone8());
        QVSessionValues::configure("applicant", "token", "en_US", "help@example.org", "127.0.0.1:1", nullptr, nullptr,
                                   nullptr);
        // Starts from the standard services and replaces some of them. The screen is handed the
        // result when it is created, so every replacement has to be made before that call.
        QVChatScreenServices s = QVChatScreenServices::standard();
        s.settingsReadySignal = [] { return rx::Signal<rx::Unit>::empty(); };
        s.settings = [this] { return settings; };
        s.colors = [this] { return colors; };
        // A fixed number in place of a random one keeps the look the same from run to run, which
        // the comparison with the committed picture relies on.
        s.random = [](unsigned) { return 0u; };
        // Tests drive the connection state through this subject: 2 before the conversation is
        // photographed, 1 to bring up the connecting title.
        s.socketStateSignal = [this]() -> std::optional<rx::Signal<unsigned>> { return socketStates; };
        s.socketState = [] { return 2u; };
        s.reachabilitySignal = [] { return rx::Signal<rx::Unit>::never(); };
        s.isReachable = [this] { return reachable; };
        // Only the connecting text is known here; any other key gets no value. The title test
        // expects exactly this text in the spinner's label.
        s.stringForKey = [](const std::string& key) -> std::optional<std::string> {
            if (key == "state_connecting") return "Connecting...";
            return std::nullopt;
        };
        s.shutdownEngine = [] {};
        chat = QVChatViewController::create(nullptr, ui::AttributedString("Verification"), s);
        // The navigation controller supplies the bar, whose title view and lower edge the tests
        // look at.
        window->setRootViewController(std::make_shared<ui::NavigationController>(chat));
        window->makeKeyAndVisible();
        loop.runUntilIdle();
    }
    void TearDown() override {
        // The style goes back to the default before the bubble images are cached again. Those
        // images are static and outlive the fixture, so a dark set would otherwise be left for the
        // next test.
        window->setTraitCollection({});
        QVMessageCellLayout::cacheStaticImages();
        // Layout work still queued could reach members of the fixture, so the queue has to be
        // empty before they are destroyed.
        loop.runUntil([&] { return chat->layoutQueue()->operationCount() == 0; });
    }
};

// Written to the build folder for a person to look at; the light one is compared with the
// committed reference (QV_UPDATE_REFERENCE=1 rewrites it). Glyph edges may differ between
// rasterisers, the layout may not.
TEST_F(ChatLookFixture, ConversationInLightAndDarkAndTheConnectingTitle) {
    chat->show({said("Hello! Let's verify your identity. It takes about two minutes.", false),
                said("Please have your passport or ID card at hand.", false, false), said("Hi, I'm ready", true),
                asked("Which document will you use?", {"Passport", "ID card"}), said("Passport", true)},
               4, false);
    // Layouts are prepared on a queue of their own, so the rows can be counted and photographed
    // only once it has run dry.
    ASSERT_TRUE(loop.runUntil([&] { return chat->layoutQueue()->operationCount() == 0; }));
    socketStates.sendNext(2);
    loop.runUntilIdle();
    window->layoutIfNeeded();
    ASSERT_EQ(chat->collectionView()->numberOfItems(), 5u);
    const auto light = writeShot(*window, "conversation-light");

    const auto reference = fs::path(QV_TEST_DATA_DIR) / "conversation-light.png";
    // With the variable set the new picture replaces the reference before it is read, so the
    // comparison below then sets the picture against itself and passes.
    if (std::getenv("QV_UPDATE_REFERENCE")) fs::copy_file(light, reference, fs::copy_options::overwrite_existing);
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_FALSE(expected.isNull()) << reference;
    EXPECT_LT(ui::imageDifference(ui::Image::fromFile(light), expected, 48), 0.01) << "see " << light;

    // The first change of style already gives every row its bubble for the new style.
    auto first = std::dynamic_pointer_cast<QVMessageCellLayout>(chat->layouts().front());
    ASSERT_TRUE(first);
    // Keeps the image from before the change. The same layout object is looked at afterwards, so
    // the checks show that an existing row is updated and not merely that new rows would be right.
    const ui::Image lightBubble = first->bubbleImage;
    ui::TraitCollection dark;
    dark.userInterfaceStyle = ui::InterfaceStyle::Dark;
    window->setTraitCollection(dark);
    loop.runUntilIdle();
    window->layoutIfNeeded();
    EXPECT_FALSE(first->bubbleImage.isSameAs(lightBubble));
    // The first row is an incoming message, hence the incoming image. The check before it shows
    // that the bubble changed, this one that it changed to the shared image now in force.
    EXPECT_TRUE(first->bubbleImage.isSameAs(QVMessageCellLayout::incomingBubbleImage()));
    const auto darkShot = writeShot(*window, "conversation-dark");
    // The dark picture is held against the light reference by the same measure as above, with the
    // opposite bound: under 0.01 counts as the same look, over 0.3 as a different one.
    EXPECT_GT(ui::imageDifference(ui::Image::fromFile(darkShot), expected, 48), 0.3) << "the dark look differs";

    window->setTraitCollection({});
    loop.runUntilIdle();
    // State 1 swaps the plain title for the spinner view, which is looked up only after the loop
    // has handled the change.
    socketStates.sendNext(1);
    loop.runUntilIdle();
    auto spinner = std::dynamic_pointer_cast<QVSpinnerTitleView>(chat->navigationItem().titleView);
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->titleLabel().text(), "Connecting...");
    window->layoutIfNeeded();
    writeShot(*window, "title-connecting");
}

// A typing stub announcing a question after the applicant's answer, on a list shorter than the
// screen: the list makes room for the question, then shows the stub, then the question. Looked at
// every 10 ms, the rows only ever move up, to where they end, and never go under the bar.
TEST_F(ChatLookFixture, ATypingStubOnAShortListMovesTheRowsUpOnlyOnce) {
    auto greeting = said("Hello! This short conversation verifies your identity.", false);
    auto purpose = asked("What will you use your account for?", {"Personal use", "Business"});
    // The applicant's answer follows this question in the list, so its buttons are already gone.
    purpose->setDisplaysButtons(false);
    chat->show({greeting, purpose, said("Personal use", true)}, 2, false);
    ASSERT_TRUE(loop.runUntil([&] { return chat->layoutQueue()->operationCount() == 0; }));
    // Lets the movements of the first display end, so that the position measured below is one at
    // rest.
    loop.advance(1s);
    ASSERT_TRUE(chat->collectionLayout()->hasAnyAction());

    auto country = asked("Which country issued your identity document?", {"Choose a country"});
    auto stub = std::make_shared<QVOrphanActionEvent>();
    stub->setIsTypingStub(true);
    stub->message = "Typing...";
    stub->setDeliveryStatus(QVDeliveryStatusRead);
    // The stub is given the layout of the question that will take its place, so that room for the
    // question can be made while only the stub shows. The last check of the test depends on this.
    stub->setPredictedLayout(country->getLayout());
    stub->setDisplayAvatarIfAvailable(true);
    chat->beginTransaction();
    // Rows 0 to 2 are taken, so index 3 puts the stub at the end.
    chat->insert(stub, 3);
    chat->commitTransaction();

    auto& cv = *chat->collectionView();
    // Gives the top of the first row in window coordinates, so both scrolling and layout changes
    // show in it. Without attributes it gives 0, which lies above the bar's lower edge and so
    // fails the check on the bar instead of passing unnoticed.
    const auto firstRowTop = [&] {
        window->layoutIfNeeded();
        const auto a = chat->collectionLayout()->layoutAttributesForItem(0);
        return a ? cv.convertPoint(a->frame.origin, nullptr).y : 0.0;
    };
    // Since y grows downwards, the highest position is the smallest value seen.
    double highest = firstRowTop(), top = highest;
    auto& bar = chat->navigationController()->navigationBar();
    const double barBottom = bar.convertRect(bar.bounds(), nullptr).maxY();
    // Guards the measurement: a bar not yet laid out could have its lower edge near 0, and the
    // check that no row goes under it would then prove nothing.
    ASSERT_GT(barBottom, 40);
    // 300 steps of 10 ms cover 3 seconds of virtual time, enough steps to catch a position that
    // lasts only briefly.
    for (int i = 0; i < 300; ++i) {
        loop.advance(10ms);
        top = firstRowTop();
        if (top < highest) {
            highest = top;
            // Each new extreme overwrites the picture, so the one left at the end shows the rows
            // at their highest.
            writeShot(*window, "typing-highest-rows");
        }
    }
    ASSERT_EQ(chat->layouts().size(), 4u);
    EXPECT_GE(highest, barBottom) << "a row went under the bar";
    // If the row rose to 90 and then came back to rest at 100, highest would be 90 and top 100,
    // and this would fail. Equal values mean it never went beyond its final place.
    EXPECT_NEAR(highest, top, 0.5) << "the rows went up past where they end";
    EXPECT_LT(top, cv.superview()->bounds().height()) << "the rows left the screen";
    writeShot(*window, "typing-indicator");

    chat->beginTransaction();
    // The question takes the stub's place at the same index, so the number of rows stays the same
    // and only a difference in height could move the first row.
    chat->replace(country, 3, stub);
    chat->commitTransaction();
    ASSERT_TRUE(loop.runUntil([&] { return chat->layoutQueue()->operationCount() == 0; }));
    loop.advance(1s);
    EXPECT_NEAR(firstRowTop(), top, 0.5) << "the question took other room than its stub made";
    writeShot(*window, "typing-replaced");
}

// ---- the whole road ----

// Stamped with the client's (virtual) wall time, as a service stamps its own events.
std::int64_t wallMillis() {
    // The conversation fixture starts its clock at 1700000000 seconds, so the first value there is
    // 1700000000000.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               dispatch::Clock::shared()->wallNow().time_since_epoch())
        .count();
}

// The number makes both ids, so 3 gives "s-3" and "service-3"; it must not be used twice in one
// conversation. The default time is worked out anew at each call, so events made later in virtual
// time carry later stamps.
json serverEvent(int n, const std::string& type, const std::string& text, std::int64_t createdAt = wallMillis()) {
    return json{{"eventType", type},  {"id", "s-" + std::to_string(n)}, {"clientId", "service-" + std::to_string(n)},
                {"source", "SERVER"}, {"createdAt", createdAt},         {"flowStep", "STEP"},
                {"message", text}};
}

json question(int n, const std::string& text, const std::vector<std::string>& answers,
              std::int64_t createdAt = wallMillis()) {
    // A question is an ordinary event of type ACTION with one scenario per answer. The answer
    // serves both as the button's text and as the command, which is why the test can expect the
    // replies to equal the button texts.
    json e = serverEvent(n, "ACTION", text, createdAt);
    e["scenarios"] = json::array();
    for (const auto& a : answers)
        e["scenarios"].push_back({{"scenarioType", "MESSAGE_SCENARIO"},
                                  {"scenarioCode", "answer-" + a},
                                  {"displayText", a},
                                  {"messageCommand", a}});
    return e;
}

std::string updateEvents(json events) { return json{{"method", "updateEvents"}, {"result", std::move(events)}}.dump(); }

// Runs the real engine, store and chat screen against a reference service in the same process. The
// client's clock is virtual while the service answers in real time, so tests wait with pumpUntil,
// which moves both on.
struct ConversationFixture : ::testing::Test {
    fs::path dir;
    dispatch::TestRunLoop loop{dispatch::WallTime{std::chrono::seconds(1700000000)}};
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
    std::shared_ptr<ui::ViewController> host = std::make_shared<ui::ViewController>();
    refservice::ReferenceService service;

    void SetUp() override {
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        useSdkBundle();
        ui::DeviceProfile::setCurrent(ui::DeviceProfile::phone8());
        // The process id keeps test processes that run at the same time out of each other's data.
        // The folder is emptied first because an earlier process may have had the same id.
        dir = fs::path(QV_BINARY_DIR) / "tmp" / ("chat-conversation-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        foundation::FileLocations::setDataDirectory(dir);
        ui::Services::reset();
        // The facade opens the chat through this coordinator, so the maker must be in place before
        // a test asks for the chat controller.
        QVChatSceneCoordinator::install();
        QVChatSceneCoordinator::setChatScreenMaker(
            [](std::shared_ptr<QVEventManager> manager, const ui::AttributedString& title) {
                return QVChatViewController::create(std::move(manager), title);
            });
        window->makeKeyAndVisible();
        window->setRootViewController(host);
        ASSERT_TRUE(service.start());
        // The request for the interface configuration is answered with an empty one, so no setting
        // from the service affects these tests.
        service.setHandler("GET", "config/ui", [](const refservice::RecordedRequest&) {
            return refservice::Answer::json(200, {{"conf", json::object()}});
        });
    }
    void TearDown() override {
        // There is no engine if set-up failed early. The order matters: the engine stops and the
        // chat closes while the service still runs, two virtual seconds let delayed work finish,
        // and the data folder goes last because the store lives in it.
        if (auto engine = QVEngine::instance()) engine->shutdown();
        QVFacade::dismissChatScene();
        loop.advance(2s);
        QVChatSceneCoordinator::setChatScreenMaker({});
        service.stop();
        fs::remove_all(dir);
        ::unsetenv("QV_IGNORE_SSL_KEY");
    }

    // Virtual time moves in small steps while the service answers in real time.
    bool pumpUntil(const std::function<bool()>& done) {
        // Each of the 600 rounds moves the virtual clock by 50 ms and then waits up to 10 ms of
        // real time, so a condition that never comes true gives up after 30 virtual seconds. It is
        // tested around each step so as to return as early as possible.
        for (int i = 0; i < 600; ++i) {
            if (done()) return true;
            loop.advance(50ms);
            if (done()) return true;
            // A short limit keeps each round brief when nothing arrives; it is set to 10 s
            // straight afterwards so that other waits on the loop are not cut short.
            loop.setRealTimeout(10ms);
            const bool ok = loop.waitUntil(done);
            loop.setRealTimeout(10s);
            if (ok) return true;
        }
        return done();
    }
};

// The client ids of the stored events that have rows, in the store's display order. A subject
// of its own: a subscription to the engine's would re-send the history to the chat as well.
std::vector<std::string> storedRows(dispatch::TestRunLoop& loop) {
    std::optional<std::vector<std::string>> ids;
    auto subject = QVEventSubject::withOCDManager(QVEngine::instance()->manager(), std::nullopt);
    // One list is enough, and take(1) ends the subscription after it. Each stored event is read
    // inside performBlockAndWait, and those that toOrphan turns into nothing are left out, as they
    // have no row.
    subject->signal().take(1).subscribeNext([&](const OCDObjects& events) {
        std::vector<std::string> out;
        for (const auto& event : events)
            performBlockAndWait(event, [&] {
                if (auto row = QVOrphanEvent::toOrphan(event)) out.push_back(row->uuid);
            });
        // The ids are handed over on the main queue, which the loop below runs, so the variable is
        // set and read in one place and needs no lock.
        dispatch::mainQueue()->async([&ids, out] { ids = out; });
    });
    loop.runUntil([&] { return ids.has_value(); }, 1s);
    // If no list came in time, this value makes the comparison fail visibly; an empty list could
    // be mistaken for an empty store.
    return ids.value_or(std::vector<std::string>{"<no answer>"});
}

TEST_F(ConversationFixture, TenRowsFromTheServiceWithRepliesFromTheButtonsMatchTheStore) {
    refservice::WebSocketScript script;
    // The frames the service sends on connecting: the login, the confirmation, then a history of
    // two events. The history is stamped 2 and 1 seconds in the past, so it sorts in that order
    // and before whatever the test sends later.
    script.textFrames = {
        json{{"method", "loginInfo"}, {"result", {{"config", json::object()}, {"applicant", {{"id", "applicant-1"}}}}}}
            .dump(),
        json{{"method", "connectionEstablished"}}.dump(),
        updateEvents(
            {serverEvent(1, "MESSAGE", "Hello! This conversation verifies your identity.", wallMillis() - 2000),
             question(2, "What will you use your account for?", {"Personal", "Business"}, wallMillis() - 1000)})};
    // A reply counts as in step only when it is no longer unsent, so the service has to send the
    // client's events back.
    script.echo = true;
    service.webSocket().scriptConnections({script});

    // The script is in place before this, since the engine connects shortly afterwards.
    ASSERT_TRUE(QVFacade::setupForApplicant("applicant-1", "token", "en_US", "help@example.org", service.baseAddress(),
                                            nullptr, nullptr));
    // As a host does: connect, then present the chat.
    QVEngine::instance()->connectWithExpirationHandler([] {}, [](bool) {});
    auto nav = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat"));
    ASSERT_TRUE(nav);
    host->presentViewController(nav, false);
    auto chat = std::dynamic_pointer_cast<QVChatViewController>(QVChatSceneCoordinator::current()->chatController());
    ASSERT_TRUE(chat);

    // In step: nothing in flight, no stub, the collection as long as the list, the list the store.
    std::vector<std::string> stored;
    auto inStep = [&](size_t rows) {
        // Events pass through the manager's sorting queue before the screen's layout queue, so
        // both have to be idle before the list can be taken as final.
        if (chat->layoutQueue()->operationCount() > 0 || chat->manager()->sortingQueue()->operationCount() > 0)
            return false;
        const auto shown = shownEvents(*chat);
        if (shown.size() != rows || chat->collectionView()->numberOfItems() != rows) return false;
        for (const auto& e : shown)
            if (e->isTypingStub() || e->isUnsent()) return false;
        return true;
    };
    // A fatal assertion leaves only this lambda; the test itself goes on. The trace adds the
    // expected number of rows to each failure, which tells the many calls apart.
    auto expectMatchesStore = [&](size_t rows) {
        SCOPED_TRACE(rows);
        ASSERT_TRUE(pumpUntil([&] { return inStep(rows); })) << shownEvents(*chat).size() << " rows shown";
        stored = storedRows(loop);
        std::vector<std::string> shown;
        for (const auto& e : shownEvents(*chat)) shown.push_back(e->uuid);
        EXPECT_EQ(shown, stored);
    };
    auto press = [&](size_t row, size_t button) {
        window->layoutIfNeeded();
        auto cell = std::dynamic_pointer_cast<QVActionCell>(chat->collectionView()->cellForItem(row));
        ASSERT_TRUE(cell) << "row " << row << " is not a visible action row";
        ASSERT_GT(cell->scenarioButtons.size(), button);
        auto& b = *cell->scenarioButtons[button];
        ASSERT_FALSE(b.isHidden());
        // The frames are counted before the tap, so the wait that follows ends only when a further
        // frame has reached the service.
        const auto frames = service.webSocket().receivedFrames().size();
        // The tap goes through the window at the middle of the button, so it also shows that the
        // button lies where a finger would find it.
        window->tap(b.convertPoint({b.bounds().midX(), b.bounds().midY()}, nullptr));
        ASSERT_TRUE(pumpUntil([&] { return service.webSocket().receivedFrames().size() > frames; }));
    };
    // The array is spelled out because, with this JSON library, braces round a single value may be
    // taken as a copy of it and not as a list of one.
    auto say = [&](json event) { service.webSocket().sendText(updateEvents(json::array({std::move(event)}))); };

    // Each round: a message, a question, the applicant's answer from the question's buttons.
    struct Round {
        std::string message, question;
        std::vector<std::string> answers;
        size_t pick;
    };
    const Round rounds[] = {{"Thank you.", "Where do you live?", {"In the country", "Abroad"}, 1},
                            {"Noted.", "Do you agree to the terms?", {"Yes", "No"}, 0}};
    size_t rows = 2;
    // Numbers 1 and 2 belong to the history. The two rounds use 3 to 6 and the closing message 7.
    int id = 3;
    expectMatchesStore(rows);  // the history
    // The question is the newest row here, so rows - 1 is its index; the same holds for the press
    // in each round.
    press(rows - 1, 0);        // "Personal"
    expectMatchesStore(++rows);
    for (const Round& r : rounds) {
        say(serverEvent(id++, "MESSAGE", r.message));
        expectMatchesStore(++rows);
        say(question(id++, r.question, r.answers));
        expectMatchesStore(++rows);
        press(rows - 1, r.pick);
        expectMatchesStore(++rows);
    }
    say(serverEvent(id, "MESSAGE", "All done, thank you!"));
    expectMatchesStore(++rows);
    // Two rows of history, one reply, two rounds of three rows and the closing message: 2 + 1 + 6
    // + 1 = 10.
    ASSERT_EQ(rows, 10u);

    // The replies carry the pressed answers; only the newest action could still show buttons.
    std::vector<std::string> replies;
    // The cast needs no check because the outgoing rows of this conversation are all text replies.
    for (const auto& e : shownEvents(*chat))
        if (e->isOutgoing) replies.push_back(std::static_pointer_cast<const QVOrphanMessageEvent>(e)->message);
    EXPECT_EQ(replies, (std::vector<std::string>{"Personal", "Abroad", "Yes"}));
    // Rows 1 and 4 are the first two questions, each followed by a later one. The newest question
    // is row 7 and is left out.
    for (size_t i : {1u, 4u})
        EXPECT_FALSE(std::static_pointer_cast<const QVOrphanActionEvent>(shownEvents(*chat)[i])->displaysButtons());
    // Connected: the plain title, or the waiting text on a machine without a network route.
    if (auto spinner = std::dynamic_pointer_cast<QVSpinnerTitleView>(chat->navigationItem().titleView)) {
        EXPECT_EQ(
            spinner->titleLabel().text(),
            QVEngine::instance()->stringForKey("state_waiting_for_network").value_or("state_waiting_for_network"));
    }
    window->layoutIfNeeded();
    writeShot(*window, "conversation-service");
}

// ---- a verification restored after the application restarts ----

// The capture scene of an attachment step: it hands over the list the test gives it.
class HeldCapture final : public QVCaptureScene, public QVUploadProgress {
public:
    void setPhotoScenario(const std::shared_ptr<QVAttachmentScenario>&) override {}
    // Only notes that the scene was opened. No photos are sent until a test does so through the
    // subject, which lets it stop the app while the capture is open.
    void start() override { started = true; }
    rx::Signal<QVAttachmentList> photoSignal() override { return photos.signal(); }
    void uploadStarted() override {}
    void uploadProgress(double) override {}
    void uploadFailed(std::function<void()>) override {}
    // Completing the subject ends the scene's signal once the upload is through.
    void uploadCompleted() override { photos.sendCompleted(); }

    // Atomic because the test polls it while the scene may be started from elsewhere.
    std::atomic<bool> started = false;
    rx::Subject<QVAttachmentList> photos;
};

// What the applicant sees of the chat: each row with the buttons its layout shows, and whether
// the newest row is in view.
struct ChatState {
    std::vector<std::string> rows;
    bool newestInView = false;
    // Compares the rows and the view flag together, so one check covers the whole of what the
    // applicant sees.
    bool operator==(const ChatState&) const = default;
};

// Used by the test library to print a failed comparison; each row goes on a line of its own so
// that two states can be read against each other.
std::ostream& operator<<(std::ostream& out, const ChatState& s) {
    for (const auto& r : s.rows) out << "\n  " << r;
    return out << "\n  newest row in view: " << s.newestInView;
}

struct RestoreFixture : ConversationFixture {
    std::unique_ptr<refservice::DemoVerification> demo;
    std::shared_ptr<QVChatViewController> chat;
    // Guards the list below, which the capture maker adds to and the test polls.
    std::mutex capturesMutex;
    std::vector<std::shared_ptr<HeldCapture>> captures;

    void SetUp() override {
        // The service has to be running before the demo verification is set up on it, and the
        // coordinator installed before it is given a capture maker.
        ConversationFixture::SetUp();
        refservice::DemoVerification::Options options;
        options.applicantId = "applicant-1";
        options.withCapture = true;
        demo = std::make_unique<refservice::DemoVerification>(service, options);
        demo->start();
        QVChatSceneCoordinator::setCaptureSceneMaker([this](std::shared_ptr<QVBaseNavigationController>) {
            auto capture = std::make_shared<HeldCapture>();
            std::lock_guard lock(capturesMutex);
            // Captures are kept and never removed, so the size of the list tells how often the
            // step was opened, across restarts too.
            captures.push_back(capture);
            return capture;
        });
    }
    void TearDown() override {
        {
            std::lock_guard lock(capturesMutex);
            // Captures still open are ended as cancelled, so that nothing goes on waiting for
            // photos while the base fixture takes the engine and the chat down.
            for (auto& c : captures) c->photos.sendError(qv_cancelled());
        }
        QVChatSceneCoordinator::setCaptureSceneMaker({});
        ConversationFixture::TearDown();
        demo->stop();
    }

    // The host app starting: set-up over the data folder, connect, present the chat.
    void open() {
        ASSERT_TRUE(QVFacade::setupForApplicant("applicant-1", "token", "en_US", "help@example.org",
                                                service.baseAddress(), nullptr, nullptr));
        QVEngine::instance()->connectWithExpirationHandler([] {}, [](bool) {});
        auto nav = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat"));
        ASSERT_TRUE(nav);
        host->presentViewController(nav, false);
        chat = std::dynamic_pointer_cast<QVChatViewController>(QVChatSceneCoordinator::current()->chatController());
        ASSERT_TRUE(chat);
    }
    // The app stopped and started again against the same service and data folder.
    void restart() {
        // Lets go of the old screen first, so that the fixture does not keep it alive beyond the
        // restart. The data folder is left alone: what the new engine finds there is what the test
        // is about.
        chat.reset();
        QVEngine::instance()->shutdown();
        QVFacade::dismissChatScene();
        loop.advance(2s);
        open();
    }

    // Nothing in flight, every row confirmed, `rows` rows shown.
    bool settled(std::size_t rows) {
        // Stricter than the check in the test above: the collection must also have finished its
        // updates, because the state is compared down to the visible buttons. It may be called
        // before there is a chat.
        if (!chat || chat->layoutQueue()->operationCount() > 0 ||
            chat->manager()->sortingQueue()->operationCount() > 0 || chat->collectionView()->isUpdating())
            return false;
        const auto shown = shownEvents(*chat);
        if (shown.size() != rows || chat->collectionView()->numberOfItems() != rows) return false;
        return std::none_of(shown.begin(), shown.end(),
                            [](const auto& e) { return e->isTypingStub() || e->isUnsent(); });
    }
    ChatState state() {
        window->layoutIfNeeded();
        ChatState s;
        for (const auto& l : chat->layouts()) {
            auto row = std::dynamic_pointer_cast<QVBaseCellLayout>(l);
            // Describes a row by its id and, for a question, the number of buttons in its layout.
            // A layout of another kind shows up as "?" and so still counts as a row.
            std::string text = row ? row->event()->uuid : "?";
            if (auto action = std::dynamic_pointer_cast<QVActionCellLayout>(l))
                text += " buttons " + std::to_string(action->buttonsLayouts.size());
            s.rows.push_back(text);
        }
        // On screen: the buttons a person can see.
        for (std::size_t i = 0; i < chat->layouts().size(); ++i)
            if (auto cell = std::dynamic_pointer_cast<QVActionCell>(chat->collectionView()->cellForItem(i))) {
                // Only rows on screen have a cell, so "seen" is added for them alone; a question
                // that has scrolled out of view therefore makes the state differ as well. A button
                // faded to almost nothing does not count as seen.
                int seen = 0;
                for (const auto& b : cell->scenarioButtons) seen += !b->isHidden() && b->alpha() > 0.01;
                s.rows[i] += " seen " + std::to_string(seen);
            }
        auto& cv = *chat->collectionView();
        // Needs at least one row, which waiting for settled with a positive count ensures.
        const auto last = chat->collectionLayout()->layoutAttributesForItem(chat->layouts().size() - 1);
        // The lower edge of the visible part in content coordinates: with an offset of 100, a
        // height of 600 and an inset of 50 it is 650. A row ending at 650.4 still counts as in
        // view, because half a point is allowed for rounding.
        const double visibleBottom = cv.contentOffset().y + cv.bounds().height() - cv.contentInset().bottom;
        s.newestInView =
            last && last->frame.maxY() <= visibleBottom + 0.5 && last->frame.minY() >= cv.contentOffset().y;
        return s;
    }
    // The newest row's button, tapped where the applicant sees it.
    void tapNewest(std::size_t button = 0) {
        window->layoutIfNeeded();
        auto cell =
            std::dynamic_pointer_cast<QVActionCell>(chat->collectionView()->cellForItem(chat->layouts().size() - 1));
        ASSERT_TRUE(cell) << "the newest row is no visible question";
        ASSERT_GT(cell->scenarioButtons.size(), button);
        auto& b = *cell->scenarioButtons[button];
        ASSERT_FALSE(b.isHidden());
        window->tap(b.convertPoint({b.bounds().midX(), b.bounds().midY()}, nullptr));
    }
    void expectRestoredAsLive(const std::string& point, std::size_t rows);
    std::shared_ptr<HeldCapture> startedCapture(std::size_t count) {
        std::lock_guard lock(capturesMutex);
        // Gives a capture only if exactly this many were opened and the latest has started, so it
        // can be polled until the step opens; an extra opening makes the wait fail.
        return captures.size() == count && captures.back()->started ? captures.back() : nullptr;
    }
};

// The live chat and the restored one in one picture, side by side.
void writeSideBySide(const ui::Image& live, const ui::Image& restored, const std::string& name) {
    // The picture is twice the live width plus the gap and as high as the lower of the two, so
    // neither copy reads beyond its source.
    const int w = live.pixelWidth(), h = std::min(live.pixelHeight(), restored.pixelHeight()), gap = 8;
    const auto a = live.bgraBytes(), b = restored.bgraBytes();
    // Four bytes a pixel, all preset to 0x80, so the gap and any part not covered stay a
    // half-transparent grey.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(2 * w + gap) * h * 4, 0x80);
    for (int y = 0; y < h; ++y) {
        const auto row = static_cast<std::size_t>(y) * (2 * w + gap) * 4;
        std::copy_n(&a[static_cast<std::size_t>(y) * w * 4], w * 4, &out[row]);
        // The source is stepped by its own width and the copy limited to the live width. With a
        // width of 375 a row takes 758 * 4 = 3032 bytes and the restored half starts at byte 383 *
        // 4 = 1532.
        std::copy_n(&b[static_cast<std::size_t>(y) * restored.pixelWidth() * 4], std::min(w, restored.pixelWidth()) * 4,
                    &out[row + (w + gap) * 4]);
    }
    const auto dir = fs::path(QV_BINARY_DIR) / "screenshots" / "chat";
    fs::create_directories(dir);
    EXPECT_TRUE(ui::Image::fromPixels(2 * w + gap, h, (2 * w + gap) * 4, ui::PixelFormat::BGRA8, out)
                    .writePng(dir / ("restore-" + name + ".png")));
}

// The live chat once it settled, then the chat the app shows after a restart at that point: the
// same rows with the same buttons, and the newest row in view.
void RestoreFixture::expectRestoredAsLive(const std::string& point, std::size_t rows) {
    SCOPED_TRACE(point);
    ASSERT_TRUE(pumpUntil([&] { return settled(rows); })) << state();
    loop.advance(1s);  // the buttons' way in ends
    // State and picture are both taken before the restart, which replaces the screen they
    // describe.
    const ChatState live = state();
    const ui::Image liveShot = window->snapshot(1);
    restart();
    ASSERT_TRUE(pumpUntil([&] { return settled(rows); })) << state();
    loop.advance(1s);
    EXPECT_EQ(state(), live);
    // Equal states alone would also pass if the newest row were out of view both times.
    EXPECT_TRUE(live.newestInView);
    writeSideBySide(liveShot, window->snapshot(1), point);
}

// The built-in verification stopped and started again at each kind of point: during connect, at
// rest, after a text reply and a picker reply (made offline, so they are still unsent), with the
// photos' capture open (nothing uploaded yet) and after their upload. After each restart the
// newest question's button answers: the text, the picker, the attachment step again.
TEST_F(RestoreFixture, EveryRestartShowsTheChatAsTheApplicantLeftItAndItsNewestQuestionAnswers) {
    open();
    // Nothing is pumped after opening, so the app stops before the connection has settled.
    restart();  // during connect
    expectRestoredAsLive("greeting", 2);

    // The socket goes down before the tap, so the reply is stored but cannot be sent; the wait
    // below confirms that it is the third row and unsent.
    QVEngine::instance()->socket()->shutdown();
    tapNewest();  // "Personal use"
    ASSERT_TRUE(pumpUntil([&] { return shownEvents(*chat).size() == 3 && shownEvents(*chat).back()->isUnsent(); }));
    restart();  // sent again once connected
    // Greeting, question, reply and the next question make four rows, so this also shows that the
    // service got the reply and moved on.
    expectRestoredAsLive("text-reply", 4);

    tapNewest();  // "Choose a country"
    // Looked up at each call because the picker is pushed later and a restart builds a new
    // navigation controller.
    auto top = [] { return QVChatSceneCoordinator::current()->navigationController()->topViewController(); };
    ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<QVPickViewController*>(top()) != nullptr; }));
    // Lets the picker finish sliding in; a row measured earlier would not be where the tap lands.
    loop.advance(1s);
    auto* picker = dynamic_cast<QVPickViewController*>(top());
    window->layoutIfNeeded();
    auto row = picker->tableView().rectForRow({0, 0});
    ASSERT_TRUE(row);
    QVEngine::instance()->socket()->shutdown();
    window->tap(picker->tableView().convertPoint({row->midX(), row->midY()}, nullptr));
    ASSERT_TRUE(pumpUntil([&] { return shownEvents(*chat).size() == 5 && shownEvents(*chat).back()->isUnsent(); }));
    restart();
    // Five rows with the unsent reply, and two more once the service has received it.
    expectRestoredAsLive("picker-reply", 7);

    tapNewest();  // "Take the photos": the capture opens; the app stops before anything is sent
    ASSERT_TRUE(pumpUntil([&] { return startedCapture(1) != nullptr; }));
    restart();
    // Still seven rows: a capture that was opened but gave no photos leaves nothing in the chat.
    expectRestoredAsLive("photos-not-sent", 7);
    tapNewest();  // offered again
    // The first capture is still in the list, so the one opened after the restart is the second.
    ASSERT_TRUE(pumpUntil([&] { return startedCapture(2) != nullptr; }));
    // A small opaque picture made in memory, with a green value that runs from 120 to at most 216
    // and so fits in a byte.
    std::vector<std::uint8_t> card(160 * 100 * 4);
    for (std::size_t i = 0; i < card.size(); i += 4)
        card[i] = 200, card[i + 1] = 120 + i % 97, card[i + 2] = 40, card[i + 3] = 255;
    const auto jpeg = ui::Image::fromPixels(160, 100, 160 * 4, ui::PixelFormat::BGRA8, card).jpegData(80);
    startedCapture(2)->photos.sendNext(
        {QVMediaAttachment::attachWithDataImage(jpeg), QVMediaAttachment::attachWithDataImage(jpeg)});
    expectRestoredAsLive("photos-sent", 9);

    // Every reply and the upload reached the service once.
    EXPECT_EQ(service.requests("POST", "uploadMultipleFiles").size(), 1u);
    // Counts over the frames of all connections, so a reply sent again after a restart although it
    // had already arrived would show as 2. Comparing the whole map also rules out any further
    // message.
    std::map<std::string, int> replies;
    for (const auto& f : service.webSocket().receivedFrames())
        for (const auto& e : json::parse(f).value("params", json::array())) ++replies[e.value("message", "")];
    EXPECT_EQ(replies, (std::map<std::string, int>{{"Personal use", 1}, {"My document was issued in France", 1}}));
}

}  // namespace

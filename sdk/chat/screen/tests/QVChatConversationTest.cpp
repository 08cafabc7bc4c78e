// The chat screen with the real rows: a conversation as a person sees it, and the whole road from
// the reference service through the engine and the event list manager to the screen's rows.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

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
#include "platform/ui/tests/UiTestEnvironment.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/chat/models/QVOrphanActionEvent.h"
#include "sdk/chat/rows/QVActionCell.h"
#include "sdk/chat/rows/QVBaseCellLayout.h"
#include "sdk/chat/rows/QVMessageCellLayout.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/screen/QVChatViewController.h"
#include "sdk/chat/screen/QVSpinnerTitleView.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/theme/QVBundle.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

void useSdkBundle() { qv_setQVBundlePath(fs::path(QV_SOURCE_DIR) / "resources" / "sdk"); }

// The event behind each shown row, in display order.
std::vector<std::shared_ptr<const QVOrphanEvent>> shownEvents(QVChatViewController& chat) {
    std::vector<std::shared_ptr<const QVOrphanEvent>> out;
    for (const auto& l : chat.layouts())
        if (auto row = std::dynamic_pointer_cast<QVBaseCellLayout>(l)) out.push_back(row->event());
    return out;
}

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
    a->setDisplaysButtons(true);
    return a;
}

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
        QVChatScreenServices s = QVChatScreenServices::standard();
        s.settingsReadySignal = [] { return rx::Signal<rx::Unit>::empty(); };
        s.settings = [this] { return settings; };
        s.colors = [this] { return colors; };
        s.random = [](unsigned) { return 0u; };
        s.socketStateSignal = [this]() -> std::optional<rx::Signal<unsigned>> { return socketStates; };
        s.socketState = [] { return 2u; };
        s.reachabilitySignal = [] { return rx::Signal<rx::Unit>::never(); };
        s.isReachable = [this] { return reachable; };
        s.stringForKey = [](const std::string& key) -> std::optional<std::string> {
            if (key == "state_connecting") return "Connecting...";
            return std::nullopt;
        };
        s.shutdownEngine = [] {};
        chat = QVChatViewController::create(nullptr, ui::AttributedString("Verification"), s);
        window->setRootViewController(std::make_shared<ui::NavigationController>(chat));
        window->makeKeyAndVisible();
        loop.runUntilIdle();
    }
    void TearDown() override {
        window->setTraitCollection({});
        QVMessageCellLayout::cacheStaticImages();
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
    ASSERT_TRUE(loop.runUntil([&] { return chat->layoutQueue()->operationCount() == 0; }));
    socketStates.sendNext(2);
    loop.runUntilIdle();
    window->layoutIfNeeded();
    ASSERT_EQ(chat->collectionView()->numberOfItems(), 5u);
    const auto light = writeShot(*window, "conversation-light");

    const auto reference = fs::path(QV_TEST_DATA_DIR) / "conversation-light.png";
    if (std::getenv("QV_UPDATE_REFERENCE")) fs::copy_file(light, reference, fs::copy_options::overwrite_existing);
    const ui::Image expected = ui::Image::fromFile(reference);
    ASSERT_FALSE(expected.isNull()) << reference;
    EXPECT_LT(ui::imageDifference(ui::Image::fromFile(light), expected, 48), 0.01) << "see " << light;

    ui::TraitCollection dark;
    dark.userInterfaceStyle = ui::InterfaceStyle::Dark;
    window->setTraitCollection(dark);
    loop.runUntilIdle();
    window->layoutIfNeeded();
    const auto darkShot = writeShot(*window, "conversation-dark");
    EXPECT_GT(ui::imageDifference(ui::Image::fromFile(darkShot), expected, 48), 0.3) << "the dark look differs";

    window->setTraitCollection({});
    loop.runUntilIdle();
    socketStates.sendNext(1);
    loop.runUntilIdle();
    auto spinner = std::dynamic_pointer_cast<QVSpinnerTitleView>(chat->navigationItem().titleView);
    ASSERT_TRUE(spinner);
    EXPECT_EQ(spinner->titleLabel().text(), "Connecting...");
    window->layoutIfNeeded();
    writeShot(*window, "title-connecting");
}

// ---- the whole road ----

constexpr std::int64_t kCreatedAt = 1700000000000;

json serverEvent(int n, const std::string& type, const std::string& text) {
    return json{{"eventType", type},  {"id", "s-" + std::to_string(n)}, {"clientId", "service-" + std::to_string(n)},
                {"source", "SERVER"}, {"createdAt", kCreatedAt + n},    {"flowStep", "STEP"},
                {"message", text}};
}

json question(int n, const std::string& text, const std::vector<std::string>& answers) {
    json e = serverEvent(n, "ACTION", text);
    e["scenarios"] = json::array();
    for (const auto& a : answers)
        e["scenarios"].push_back({{"scenarioType", "MESSAGE_SCENARIO"},
                                  {"scenarioCode", "answer-" + a},
                                  {"displayText", a},
                                  {"messageCommand", a}});
    return e;
}

std::string updateEvents(json events) { return json{{"method", "updateEvents"}, {"result", std::move(events)}}.dump(); }

struct ConversationFixture : ::testing::Test {
    fs::path dir;
    dispatch::TestRunLoop loop;
    std::shared_ptr<ui::Window> window = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
    std::shared_ptr<ui::ViewController> host = std::make_shared<ui::ViewController>();
    refservice::ReferenceService service;

    void SetUp() override {
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        useSdkBundle();
        ui::DeviceProfile::setCurrent(ui::DeviceProfile::phone8());
        dir = fs::path(QV_BINARY_DIR) / "tmp" / ("chat-conversation-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        foundation::FileLocations::setDataDirectory(dir);
        ui::Services::reset();
        QVChatSceneCoordinator::install();
        QVChatSceneCoordinator::setChatScreenMaker(
            [](std::shared_ptr<QVEventManager> manager, const ui::AttributedString& title) {
                return QVChatViewController::create(std::move(manager), title);
            });
        window->makeKeyAndVisible();
        window->setRootViewController(host);
        ASSERT_TRUE(service.start());
        service.setHandler("GET", "config/ui", [](const refservice::RecordedRequest&) {
            return refservice::Answer::json(200, {{"conf", json::object()}});
        });
    }
    void TearDown() override {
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
        for (int i = 0; i < 400; ++i) {
            if (loop.runUntil(done, 100ms)) return true;
            loop.setRealTimeout(20ms);
            const bool ok = loop.waitUntil(done);
            loop.setRealTimeout(10s);
            if (ok) return true;
        }
        return done();
    }
};

// The client ids of the stored events that have rows, in the order the store gives them.
std::vector<std::string> storedRows(dispatch::TestRunLoop& loop) {
    std::optional<std::vector<std::string>> ids;
    auto d = QVEngine::instance()->eventsSignal().take(1).subscribeNext([&](const std::vector<QVOrphanEventPtr>& v) {
        std::vector<std::string> out;
        for (const auto& e : v) out.push_back(e->uuid);
        dispatch::mainQueue()->async([&ids, out] { ids = out; });
    });
    loop.runUntil([&] { return ids.has_value(); }, 1s);
    d->dispose();
    return ids.value_or(std::vector<std::string>{"<no answer>"});
}

TEST_F(ConversationFixture, TenRowsFromTheServiceWithRepliesFromTheButtonsMatchTheStore) {
    refservice::WebSocketScript script;
    script.textFrames = {
        json{{"method", "loginInfo"}, {"result", {{"config", json::object()}, {"applicant", {{"id", "applicant-1"}}}}}}
            .dump(),
        json{{"method", "connectionEstablished"}}.dump(),
        updateEvents({serverEvent(1, "MESSAGE", "Hello! This conversation verifies your identity."),
                      question(2, "What will you use your account for?", {"Personal", "Business"})})};
    script.echo = true;
    service.webSocket().scriptConnections({script});

    ASSERT_TRUE(QVFacade::setupForApplicant("applicant-1", "token", "en_US", "help@example.org", service.baseAddress(),
                                            nullptr, nullptr));
    auto nav = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat"));
    ASSERT_TRUE(nav);
    host->presentViewController(nav, false);
    QVEngine::instance()->connectWithExpirationHandler([] {}, [](bool) {});
    auto chat = std::dynamic_pointer_cast<QVChatViewController>(QVChatSceneCoordinator::current()->chatController());
    ASSERT_TRUE(chat);

    // In step: nothing in flight, no stub, the collection as long as the list, the list the store.
    std::vector<std::string> stored;
    auto inStep = [&](size_t rows) {
        if (chat->layoutQueue()->operationCount() > 0 || chat->manager()->sortingQueue()->operationCount() > 0)
            return false;
        const auto shown = shownEvents(*chat);
        if (shown.size() != rows || chat->collectionView()->numberOfItems() != rows) return false;
        for (const auto& e : shown)
            if (e->isTypingStub() || e->isUnsent()) return false;
        return true;
    };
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
        const auto frames = service.webSocket().receivedFrames().size();
        window->tap(b.convertPoint({b.bounds().midX(), b.bounds().midY()}, nullptr));
        ASSERT_TRUE(pumpUntil([&] { return service.webSocket().receivedFrames().size() > frames; }));
    };
    auto say = [&](json event) { service.webSocket().sendText(updateEvents(json::array({std::move(event)}))); };

    expectMatchesStore(2);  // the history
    press(1, 0);            // "Personal"
    expectMatchesStore(3);  // the reply, confirmed in place
    say(serverEvent(3, "MESSAGE", "Thank you."));
    expectMatchesStore(4);
    say(question(4, "Where do you live?", {"In the country", "Abroad"}));
    expectMatchesStore(5);
    press(4, 1);  // "Abroad"
    expectMatchesStore(6);
    say(serverEvent(5, "MESSAGE", "Noted."));
    expectMatchesStore(7);
    say(question(6, "Do you agree to the terms?", {"Yes", "No"}));
    expectMatchesStore(8);
    press(7, 0);  // "Yes"
    expectMatchesStore(9);
    say(serverEvent(7, "MESSAGE", "All done, thank you!"));
    expectMatchesStore(10);

    // The replies carry the pressed answers; only the newest action could still show buttons.
    std::vector<std::string> replies;
    for (const auto& e : shownEvents(*chat))
        if (e->isOutgoing) replies.push_back(std::static_pointer_cast<const QVOrphanMessageEvent>(e)->message);
    EXPECT_EQ(replies, (std::vector<std::string>{"Personal", "Abroad", "Yes"}));
    for (size_t i : {1u, 4u})
        EXPECT_FALSE(std::static_pointer_cast<const QVOrphanActionEvent>(shownEvents(*chat)[i])->displaysButtons());
    window->layoutIfNeeded();
    writeShot(*window, "conversation-service");
}

}  // namespace

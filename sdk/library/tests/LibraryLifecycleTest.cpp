// The application's lifecycle as a host gets it: the window system's state, posted by the
// platform, reaches the session through the host surface alone.
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileLocations.h"
#include "platform/runtime/PluginLoader.h"
#include "platform/ui/ApplicationState.h"
#include "platform/ui/GuiApplication.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/facade/QVFacade.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using nlohmann::json;

// The service is scripted for two connections: the first is closed by the service, the second
// stays open. Between them nothing but a change of application state happens, so a second
// handshake can only come from the session reacting to that change.
TEST(LibraryLifecycle, ActivationReconnectsASessionTheHostLeftDropped) {
    const fs::path dir = fs::temp_directory_path() / ("qv-library-lifecycle-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    foundation::FileLocations::setDataDirectory(dir / "data");
    runtime::PluginLoader::setDirectory(dir / "no-plugins");
    setenv("QV_IGNORE_SSL_KEY", "1", 1);
    dispatch::MainQueue::bindMainThread();
    ui::ensureGuiApplication();

    refservice::ReferenceService service;
    // This script has both a greeting and a close, so the session counts as established once
    // before it drops. The second script has no close and stays up.
    refservice::WebSocketScript closing;
    closing.textFrames = {json{{"method", "connectionEstablished"}}.dump()};
    closing.closeWith = std::make_pair(4000, std::string("going away"));
    refservice::WebSocketScript staying;
    staying.textFrames = {json{{"method", "connectionEstablished"}}.dump()};
    // The scripts are used in order, one for each connection.
    service.webSocket().scriptConnections({closing, staying});
    service.scriptAnswers("GET", "config/ui", {refservice::Answer::json(200, {{"conf", json::object()}})});
    ASSERT_TRUE(service.start());

    const auto engine =
        QVFacade::setupForApplicant("applicant", "token", "en", "", service.baseAddress(), nullptr, nullptr);
    ASSERT_TRUE(engine);
    int established = 0, dropped = 0;
    engine->setOnConnectionEstablished([&] { ++established; });
    // The host declines to reconnect: the session stays Dropped until something else restores it.
    engine->setOnConnectionDropped([&](std::int64_t, const std::string&, auto reply) {
        ++dropped;
        reply(false);
    });
    engine->connectWithExpirationHandler([] {}, [](bool) {});
    auto& loop = dispatch::RunLoop::main();
    // The greeting comes before the close, so established is already 1 when the drop is counted.
    ASSERT_TRUE(loop.runUntil([&] { return dropped == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(established, 1);
    EXPECT_EQ(service.webSocket().handshakes().size(), 1U);

    // The user switches to another window and back.
    ui::setApplicationState(ui::ApplicationState::Inactive);
    // Inactive was set first, which makes this a real change to Active.
    ui::setApplicationState(ui::ApplicationState::Active);
    EXPECT_TRUE(loop.runUntil([&] { return established == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(service.webSocket().handshakes().size(), 2U);
    // Still 1: the new connection was not dropped in its turn.
    EXPECT_EQ(dropped, 1);

    // The handlers hold references to the local counters, so the session ends before they go out
    // of scope.
    engine->shutdown();
    service.stop();
    fs::remove_all(dir);
}

#pragma once
// The start of a road test through the chat scene: the service offers one question on its next
// connection, a stand-in chat screen whose list presses each question's first button, set-up
// and connection through the facade. Answers the chat's navigation controller, presented by
// `host` (none when the set-up failed). ScenarioRoadFixture is the frame such a test runs in.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/av/DeviceRegistry.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/scene/testing/PressingDelegate.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/facade/QVChatSceneCoordinatorProtocol.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/network/testing/LoopbackWait.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace qvtest {

// Makes the chat scene show a plain titled screen whose list presses each question's first
// button `presses` times; answers that list.
inline std::shared_ptr<PressingDelegate> installPressingChatScreen(int presses = 1) {
    auto delegate = std::make_shared<PressingDelegate>(presses);
    QVChatSceneCoordinator::setChatScreenMaker(
        [delegate](std::shared_ptr<QVEventManager> manager, const ui::AttributedString& title) {
            manager->setDelegate(delegate);
            auto chat = std::make_shared<ui::ViewController>();
            chat->setTitle(title.text());
            return chat;
        });
    return delegate;
}

inline std::shared_ptr<ui::NavigationController> startScenarioRoad(refservice::ReferenceService& service,
                                                                   const nlohmann::json& question,
                                                                   ui::ViewController& host, int presses = 1) {
    refservice::WebSocketScript script;
    script.textFrames = {nlohmann::json{{"method", "connectionEstablished"}}.dump(), question.dump()};
    service.webSocket().scriptConnections({script});
    installPressingChatScreen(presses);
    if (!QVFacade::setupForApplicant("applicant-1", "token", "en_US", "help@example.org", service.baseAddress(),
                                     nullptr, nullptr))
        return nullptr;
    auto nav = QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Chat"));
    if (!nav) return nullptr;
    host.presentViewController(nav, false);
    QVEngine::instance()->connectWithExpirationHandler([] {}, [](bool) {});
    return nav;
}

// Plain ws/http towards the loopback service, the chat scene installed, no devices, a phone
// window presenting `host_`; torn down with the session, the scene, its makers and the devices.
// A test adds its own capture flows, devices and files.
class ScenarioRoadFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);
        av::DeviceRegistry::shared().removeAll();
        QVChatSceneCoordinator::install();
        window_.setRootViewController(host_);
        window_.makeKeyAndVisible();
    }
    void TearDown() override {
        if (auto engine = QVEngine::instance()) engine->shutdown();
        QVFacade::dismissChatScene();
        loop_.advance(std::chrono::seconds(2));
        QVChatSceneCoordinator::setCaptureSceneMaker({});
        QVChatSceneCoordinator::setChatScreenMaker({});
        QVFacade::setChatScenes({});
        av::DeviceRegistry::shared().removeAll();
        loop_.runUntilIdle();
        ::unsetenv("QV_IGNORE_SSL_KEY");
    }
    bool drive(const std::function<bool()>& done) {
        return qvtest::drive(loop_, done, std::chrono::seconds(60), std::chrono::seconds(5));
    }

    dispatch::TestRunLoop loop_;
    ui::Window window_{ui::DeviceProfile::phone8()};
    std::shared_ptr<ui::ViewController> host_ = std::make_shared<ui::ViewController>();
};

}  // namespace qvtest

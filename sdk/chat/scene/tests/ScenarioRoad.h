#pragma once
// The start of a road test through the chat scene: the service offers one question on its next
// connection, a stand-in chat screen whose list presses each question's first button, set-up
// and connection through the facade. Answers the chat's navigation controller, presented by
// `host` (none when the set-up failed).
#include <memory>

#include <nlohmann/json.hpp>

#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/chat/scene/tests/PressingDelegate.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/events/QVEventManager.h"
#include "sdk/core/facade/QVFacade.h"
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

}  // namespace qvtest

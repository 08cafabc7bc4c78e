#pragma once
// What the facade needs of the chat scene that the chat module builds. The facade holds one
// scene from the first chat-controller request of a session until dismissChatScene; the chat
// module installs its makers once with QVFacade::setChatScenes.
#include <functional>
#include <memory>
#include <string>

namespace ui {
class AttributedString;
class NavigationController;
class ViewController;
}  // namespace ui

class QVChatSceneCoordinatorProtocol {
public:
    virtual ~QVChatSceneCoordinatorProtocol() = default;
    // Set by the facade before start().
    virtual void setChatAttributedTitle(const ui::AttributedString& title) = 0;
    // Builds the navigation stack with the chat screen.
    virtual void start() = 0;
    // The controller the host presents.
    virtual std::shared_ptr<ui::NavigationController> navigationController() = 0;
};

struct QVChatScenes {
    std::function<std::shared_ptr<QVChatSceneCoordinatorProtocol>()> makeCoordinator;
    std::function<std::shared_ptr<ui::ViewController>(const std::string& supportEmail)> makeSupportScreen;
};

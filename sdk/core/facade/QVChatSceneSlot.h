#pragma once
// The facade's chat scene slot, shared by the chat entry points of both facade libraries.
#include <memory>

class QVChatSceneCoordinatorProtocol;
namespace ui {
class AttributedString;
}

// The scene of the current session; made, titled and started when there is none and the chat
// module installed its makers. Main thread.
std::shared_ptr<QVChatSceneCoordinatorProtocol> qv_chatSceneCoordinatorOrMake(const ui::AttributedString& title);

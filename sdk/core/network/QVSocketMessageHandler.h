#pragma once
// Turns the text frames of the socket into stored objects and tells what arrived. Frames with
// data ("loginInfo", "updateEvents", "verificationComplete") have their "result" mapped into the
// store with the data model's mappings, one frame at a time on the handler's serial queue;
// "connectionEstablished" goes through the same queue, so it is published after every frame
// that arrived before it. Each outcome is a (method, result) pair on the handler's subject.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rx/Subject.h"
#include "platform/store/ManagedObject.h"
#include "sdk/core/datamodel/QVVerificationResult.h"
#include "sdk/core/network/QVSocketMethod.h"

namespace dispatch {
class Queue;
}
namespace store {
class ManagedObjectStore;
}

// What one frame gave: the mapped top-level objects, in the frame's order, as objects of the
// store's root context (read them there, e.g. with performBlock), or the verification result.
struct QVMappingResult {
    std::vector<store::ManagedObjectPtr> objects;
    std::optional<QVVerificationResult> verificationResult;
};
using QVMappingResultPtr = std::shared_ptr<const QVMappingResult>;

struct QVSocketMessage {
    QVSocketMethod method = QVSocketMethodUndefined;
    QVMappingResultPtr result;  // none for "connectionEstablished"
};

class QVSocketMessageHandler {
public:
    explicit QVSocketMessageHandler(std::shared_ptr<store::ManagedObjectStore> mappingStore);
    static std::shared_ptr<QVSocketMessageHandler> initWithMos(
        std::shared_ptr<store::ManagedObjectStore> mappingStore) {
        return std::make_shared<QVSocketMessageHandler>(std::move(mappingStore));
    }
    ~QVSocketMessageHandler();

    // Processes one text frame; callable from any thread, never waits for the mapping.
    // Waits while kMaxQueuedFrames frames are queued and not yet mapped (unless called on the
    // handler's own queue), so a flood of frames is held back at the socket, not in memory.
    void handle(std::string_view frame);
    static constexpr std::size_t kMaxQueuedFrames = 256;
    std::size_t queuedFrames() const;
    // The results of one method (none for "connectionEstablished").
    rx::Signal<QVMappingResultPtr> registerHandlerForMethod(QVSocketMethod method) const;
    // Every outcome.
    rx::Signal<QVSocketMessage> messages() const { return handlerSucceedSubject_; }
    const std::shared_ptr<dispatch::Queue>& operationQueue() const { return operationQueue_; }

private:
    struct State;
    std::shared_ptr<State> state_;  // shared with queued work, which may outlive the handler
    std::shared_ptr<dispatch::Queue> operationQueue_;
    rx::Subject<QVSocketMessage> handlerSucceedSubject_;
};

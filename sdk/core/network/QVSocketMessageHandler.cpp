/*
 * Parses each text frame on the caller's thread, then queues it for a serial queue, where it is
 * mapped into the store and published. A frame that does not parse, or whose method is not in the
 * table, is reported and goes no further. Caller and queued blocks share State, whose backlog
 * count rises in handle and falls after each mapping, and a caller waits on it while the queue is
 * full. Mapping fills a child context, saves it into the root, commits the root and publishes the
 * objects as looked up there.
 */
#include "sdk/core/network/QVSocketMessageHandler.h"

#include <condition_variable>
#include <mutex>

#include "platform/dispatch/SerialQueue.h"
#include "platform/store/Context.h"
#include "platform/store/ManagedObjectStore.h"
#include "platform/store/StoreError.h"
#include "sdk/core/datamodel/QVDynamicConfig.h"
#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/datamodel/QVMappingHelper.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/extensions/QVJson.h"

struct QVSocketMessageHandler::State {
    // Frames read and not yet mapped: a service that sends faster than the store takes them waits
    // (the socket then stops reading) instead of piling them up in memory.
    std::mutex backlogMutex;
    std::condition_variable backlogDrained;
    // Guarded by backlogMutex. It includes the frame being mapped, since it falls only after map
    // has returned.
    std::size_t backlog = 0;
    std::shared_ptr<store::ManagedObjectStore> mappingStore;
    store::MappingPtr eventMapping;
    store::MappingPtr configMapping;
    rx::Subject<QVSocketMessage> subject;

    void publish(QVSocketMethod method, QVMappingResultPtr result) const {
        subject.sendNext(QVSocketMessage{method, std::move(result)});
    }

    static void interceptFailed(const foundation::Error& error) {
        qv_reportError(error, "intercept failed " + error.localizedDescription());
    }

    void map(QVSocketMethod method, const nlohmann::json& frame) const;
};

namespace {

// The view points into the string inside frame, so it must be used before the frame is moved or
// destroyed. A top-level array, or a method that is not a string, gives none, which
// methodFromString turns into 0.
std::optional<std::string_view> methodName(const std::optional<nlohmann::json>& frame) {
    if (!frame || !frame->is_object()) return std::nullopt;
    auto it = frame->find("method");
    if (it == frame->end() || !it->is_string()) return std::nullopt;
    return std::string_view(it->get_ref<const std::string&>());
}

}  // namespace

QVSocketMessageHandler::QVSocketMessageHandler(std::shared_ptr<store::ManagedObjectStore> mappingStore)
    : state_(std::make_shared<State>()), operationQueue_(dispatch::SerialQueue::create("qv.socket.mapping")) {
    state_->mappingStore = std::move(mappingStore);
    state_->eventMapping = QVMappingHelper::properMappingForClass<QVEvent>();
    state_->configMapping = QVMappingHelper::properMappingForClass<QVDynamicConfig>();
    // Subscribers attach through this member while publish sends through the one in State, so both
    // must be the same stream.
    handlerSucceedSubject_ = state_->subject;
}

QVSocketMessageHandler::~QVSocketMessageHandler() = default;

void QVSocketMessageHandler::handle(std::string_view text) {
    auto frame = qv_toJson(text);
    auto method = methodFromString(methodName(frame));
    // Past this check frame holds a parsed object, because no other input yields a method, so it
    // can be dereferenced below.
    if (method == QVSocketMethodUndefined) {
        qv_reportError(std::nullopt, "Undefined socket response: " + qv_excerpt(text));
        return;
    }
    // connectionEstablished queues too: published after the frames that arrived before it,
    // so replies whose echo is still waiting here are not sent again.
    {
        std::unique_lock lock(state_->backlogMutex);
        // On the handler's own queue a wait would never end, since the work that lowers the count
        // runs there; such a call may pass the bound. Any other caller sleeps at 256 and goes on
        // once the count is 255.
        if (!operationQueue_->isCurrent())
            state_->backlogDrained.wait(lock, [&] { return state_->backlog < kMaxQueuedFrames; });
        // Counted before the work is queued, so the decrement cannot come first and wrap the
        // unsigned count below zero.
        ++state_->backlog;
    }
    operationQueue_->async([state = state_, method, frame = std::move(*frame)] {
        state->map(method, frame);
        std::lock_guard lock(state->backlogMutex);
        --state->backlog;
        state->backlogDrained.notify_all();
    });
}

std::size_t QVSocketMessageHandler::queuedFrames() const {
    std::lock_guard lock(state_->backlogMutex);
    return state_->backlog;
}

void QVSocketMessageHandler::State::map(QVSocketMethod method, const nlohmann::json& frame) const {
    // Decided before "result" is looked at, so a result sent with this method is ignored.
    if (method == QVSocketMethodConnectionEstablished) {
        publish(method, nullptr);
        return;
    }
    auto resultIt = frame.find("result");
    if (method == QVSocketMethodVerificationComplete) {
        auto verification = resultIt == frame.end() ? std::nullopt : QVVerificationResult::fromJSON(*resultIt);
        if (!verification) {
            interceptFailed(qv_parseErrorWithMessage("verificationComplete carries no result object"));
            return;
        }
        auto result = std::make_shared<QVMappingResult>();
        result->verificationResult = verification;
        publish(method, result);
        return;
    }
    if (resultIt == frame.end()) {
        // The name exists here, as handle has turned away methods outside the table.
        interceptFailed(qv_parseErrorWithMessage(*stringFromMethod(method) + " carries no result"));
        return;
    }
    // Without a store or a child context the frame is reported and dropped, not kept for later.
    auto child = mappingStore ? mappingStore->newChildContext(false) : nullptr;
    if (!child) {
        interceptFailed(store::storeError(store::kStoreNotLoaded, "the local store is not loaded"));
        return;
    }
    const auto& mapping = method == QVSocketMethodLoginInfo ? configMapping : eventMapping;
    std::optional<foundation::Error> error;
    std::vector<store::ObjectID> ids;
    child->performAndWait([&] {
        auto objects = store::mapRepresentation(*resultIt, mapping, *child, error);
        // Returning before the save keeps a half-mapped frame out of the root context.
        if (error) return;
        // Only ids leave the child context; the objects are fetched again from the root below.
        for (const auto& o : objects) ids.push_back(o->objectID());
        error = child->save();
    });
    if (error) {
        interceptFailed(*error);
        return;
    }
    // The objects are in the root context now. A failed commit (a full disk) is reported and
    // retried with the next save; the objects are published all the same, so the session sees
    // the service's echo and its next question instead of sending the step again.
    auto root = child->parent();
    root->performAndWait([&] { error = root->save(); });
    if (error) interceptFailed(*error);
    auto result = std::make_shared<QVMappingResult>();
    root->performAndWait([&] {
        for (const auto& id : ids) {
            std::optional<foundation::Error> lookup;
            // An object the root cannot find is left out, so the result may hold fewer objects
            // than were mapped.
            if (auto o = root->existingObject(id, lookup)) result->objects.push_back(std::move(o));
        }
    });
    publish(method, result);
}

rx::Signal<QVMappingResultPtr> QVSocketMessageHandler::registerHandlerForMethod(QVSocketMethod method) const {
    // The method is compared whole, not as a bit mask, so two methods need two registrations.
    return handlerSucceedSubject_.filter([method](const QVSocketMessage& m) { return m.method == method; })
        .map([](const QVSocketMessage& m) { return m.result; });
}

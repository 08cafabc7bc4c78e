/*
 * Runs one applicant's chat session, joining the local store, the socket, the uploader and the
 * text lookup. Creation opens the store and empties it for a different applicant; connecting
 * registers the frame handlers and then starts the socket. Mapped frames go out through the
 * displaying subject, while replies go both there and to the pending subject, which feeds the
 * socket during a connection. After damage the store is rebuilt on a queue, and refetch_ goes from
 * None to Awaiting, Connected and back to None as the history returns. Session state is read and
 * written under mutex_.
 */
#include "sdk/core/engine/QVEngine.h"

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/FileLocations.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Uuid.h"
#include "platform/store/Model.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/datamodel/QVActionEvent.h"
#include "sdk/core/datamodel/QVApplicant.h"
#include "sdk/core/datamodel/QVAttachmentScenario.h"
#include "sdk/core/datamodel/QVDataModel.h"
#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/datamodel/QVEventSubject.h"
#include "sdk/core/datamodel/QVMessageEvent.h"
#include "sdk/core/datamodel/QVMessageScenario.h"
#include "sdk/core/datamodel/QVPickerReplyEvent.h"
#include "sdk/core/datamodel/QVPickerScenario.h"
#include "sdk/core/datamodel/QVTakePhotoStep.h"
#include "sdk/core/datamodel/QVTakeVideoStep.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVErrors.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/extensions/QVStringFormat.h"
#include "sdk/core/extensions/QVTime.h"
#include "sdk/core/network/QVSocketMessageHandler.h"
#include "sdk/core/reporting/QVLogger.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/texts/QVCellModel.h"
#include "sdk/core/texts/QVInterfaceTexts.h"
#include "sdk/core/upload/QVMediaAttachment.h"
#include "sdk/core/upload/QVMultipart.h"

namespace {

// Guards both process-wide slots below. Function-local statics are built on first use, so they do
// not depend on the order in which other files initialise theirs.
std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}
// Holds the current engine strongly until shutdown() clears it or a newer engine takes its place.
// Read and write it under instanceMutex().
std::shared_ptr<QVEngine>& instanceSlot() {
    static std::shared_ptr<QVEngine> engine;
    return engine;
}
// Kept per process and not per engine, so a handler set before an engine exists is still there
// when that engine shuts down.
std::function<void()>& dismissChatSceneSlot() {
    static std::function<void()> handler;
    return handler;
}

// What an object held, read from memory, and the objects its to-one relationships reach (owned
// by the Carried map: the graph may have cycles); written into another store when the one it
// came from is set aside.
struct CarriedObject {
    std::string entity;
    std::vector<std::pair<std::string, nlohmann::json>> values;
    // Raw pointers, valid as long as the Carried map that owns their targets; the map has to stay
    // in scope until the last insertCarried() call.
    std::vector<std::pair<std::string, const CarriedObject*>> toOnes;
};
using Carried = std::unordered_map<store::ObjectID, std::shared_ptr<CarriedObject>, store::ObjectIDHash>;

// On the object's context queue. A relationship that cannot be read any more is left out.
std::shared_ptr<CarriedObject> carry(const store::ManagedObjectPtr& object, Carried& seen) {
    if (!object) return nullptr;
    // An object reached twice, such as one question with two replies, yields the same copy both
    // times.
    if (auto known = seen.find(object->objectID()); known != seen.end()) return known->second;
    auto c = std::make_shared<CarriedObject>();
    // Recorded before the relationships are followed: in a cycle from A to B and back, B finds A's
    // entry here and the recursion ends.
    seen.emplace(object->objectID(), c);
    const auto& entity = object->entity();
    c->entity = entity.name();
    for (const auto* a : entity.allAttributes()) c->values.emplace_back(a->name, object->value(a->name));
    for (const auto* r : entity.allRelationships()) {
        // Single targets alone are followed, so the walk goes from a reply to the question it
        // answers and does not spread through collections.
        if (r->toMany) continue;
        store::ManagedObjectPtr target;
        try {
            target = object->toOne(r->name);
        } catch (const std::exception&) {
        }
        if (auto t = carry(target, seen)) c->toOnes.emplace_back(r->name, t.get());
    }
    return c;
}

using Inserted = std::unordered_map<const CarriedObject*, store::ManagedObjectPtr>;

// On the context's queue.
store::ManagedObjectPtr insertCarried(store::Context& context, const CarriedObject& c, Inserted& made) {
    // Two replies to one question share it in the new store as well: the second lookup returns the
    // object inserted for the first.
    if (auto done = made.find(&c); done != made.end()) return done->second;
    auto object = context.insert(c.entity);
    // Entered before the relationships are set, so that a cycle finds this object instead of
    // inserting it again.
    made.emplace(&c, object);
    for (const auto& [key, value] : c.values) object->setValue(key, value);
    for (const auto& [key, target] : c.toOnes) object->setToOne(key, insertCarried(context, *target, made));
    return object;
}

// Runs `fn` before returning when already on the main queue and queues it otherwise, so callers
// must not rely on its effect being there afterwards.
void onMain(std::function<void()> fn) {
    auto main = dispatch::mainQueue();
    if (main->isCurrent())
        fn();
    else
        main->async(std::move(fn));
}

}  // namespace

// The lock covers the copying of the pointer. The caller's copy then keeps the engine alive even
// if shutdown() empties the slot meanwhile.
std::shared_ptr<QVEngine> QVEngine::instance() {
    std::lock_guard lock(instanceMutex());
    return instanceSlot();
}

// Only the switch: writing the environment would race every thread that reads it.
void QVEngine::setDebug(bool on) { qv_setDebugLogging(on); }

// Builds the engine in the order its parts need each other: store, damage handler, stored data,
// texts, applicant, upload handler. Returns null when no applicant record could be had, and the
// shared slot then stays as it was.
std::shared_ptr<QVEngine> QVEngine::initForApplicant(const std::string& applicantId, const std::string&,
                                                     std::shared_ptr<QVMultipart> multipart) {
    // The token stays in the session's values; it is never written to the store.
    auto engine = std::shared_ptr<QVEngine>(new QVEngine());
    engine->multipart_ = std::move(multipart);
    engine->manager_ = OCDManager::initWithMappingStoreForModelName(QVDataModel::kName, QVDataModel::model(),
                                                                    foundation::FileLocations::dataDirectory());
    {
        // Weak because the engine owns the manager that keeps this handler; a strong pointer would
        // tie the two into a cycle that is never freed.
        std::weak_ptr<QVEngine> weak = engine;
        // Set before the first load, so that damage cannot be reported while there is no handler.
        engine->manager_->setOnStoreDamaged([weak](const foundation::Error& error) {
            if (auto self = weak.lock()) self->storeDamaged(error);
        });
    }
    // A returned error means the load failed; creation then goes on with an emptied store instead
    // of giving up.
    if (engine->manager_->loadStoredData()) engine->manager_->clearStoredDataAndReload();
    // Language and locale are passed as functions, so they can be asked for again later and are
    // not fixed at this moment.
    engine->texts_ = std::make_shared<QVInterfaceTexts>(
        engine->manager_, [] { return QVSessionValues::lang(); }, [] { return QVSessionValues::locale(); });
    if (!engine->findOrCreateApplicant(applicantId)) return nullptr;
    if (engine->multipart_) {
        std::weak_ptr<QVEngine> weak = engine;
        engine->multipart_->setUploadFailedHandler([weak](const foundation::Error& error) {
            if (auto self = weak.lock()) self->uploadFailedWithError(error);
        });
    }
    {
        // Published last: until here instance() still gives the previous engine, which
        // findOrCreateApplicant() has to find in order to retire it.
        std::lock_guard lock(instanceMutex());
        instanceSlot() = engine;
    }
    return engine;
}

QVEngine::~QVEngine() {
    // Handlers that reach the engine through a weak pointer already find it gone by now. Disposing
    // also ends those that hold something else, such as the verification handler with its copy of
    // onResult.
    for (const auto& d : subscriptions_)
        if (d) d->dispose();
    QVLog("dealloc: %@", std::string("QVEngine"));
}

// Blocks the caller until the record is found or made, through promises that the store's callbacks
// fill. True means applicant_ is set; false means that not even an unsaved record came back.
bool QVEngine::findOrCreateApplicant(const std::string& applicantId) {
    auto builder = OCDRequestBuilder::builderWithEntityClass<QVApplicant>();
    builder.and_(store::Predicate::equal("applicantID", applicantId));
    // Asks for loaded objects and not faults, since the id is read straight away in the completion
    // below.
    builder.setAllowFaultObject(false);
    builder.synchronously(true);
    std::promise<std::shared_ptr<QVApplicant>> found;
    manager_->selectBG(builder, [&](const OCDObjects& objects, const OCDError&) {
        std::shared_ptr<QVApplicant> match;
        if (!objects.empty()) {
            auto first = qv_cast<QVApplicant>(objects.front());
            // Compared once more on the object itself: a first record whose id reads differently
            // counts as not found and leads to the reset below.
            if (first && first->applicantID() == applicantId) match = first;
        }
        found.set_value(match);
    });
    if (auto existing = found.get_future().get()) {
        std::lock_guard lock(mutex_);
        applicant_ = existing;
        return true;
    }

    // Another applicant: nothing of the previous one may stay, and its session may not write
    // into the emptied store.
    if (auto previous = instance(); previous && previous.get() != this) previous->retireForStoreReset();
    manager_->clearStoredDataAndReload();
    QVFileCache::instance()->clearCache();
    std::promise<std::shared_ptr<QVApplicant>> created;
    manager_->createBG(
        QVApplicant::entityName(),
        [&](const store::ManagedObjectPtr& object) {
            if (auto a = qv_cast<QVApplicant>(object)) a->setApplicantID(applicantId);
        },
        [&](const store::ManagedObjectPtr& object, const OCDError& error) {
            // The record is used even when its save failed; the failure is reported, not hidden.
            if (error) qv_reportError(error, "Unable to save the applicant record");
            created.set_value(qv_cast<QVApplicant>(object));
        });
    // Waiting here is what keeps the references captured by the two lambdas valid, as they point
    // to locals of this method.
    auto applicant = created.get_future().get();
    if (!applicant) return false;
    std::lock_guard lock(mutex_);
    applicant_ = applicant;
    return true;
}

std::shared_ptr<QVApplicant> QVEngine::applicant() const {
    std::lock_guard lock(mutex_);
    return applicant_;
}

// Created on first use under the lock, so two threads asking at once get the same subject. It is
// given no predicate, unlike the pending subject, which asks for unsent outgoing events.
std::shared_ptr<QVEventSubject> QVEngine::displayingEventsSubject() {
    std::lock_guard lock(mutex_);
    if (!displayingEventsSubject_) displayingEventsSubject_ = QVEventSubject::withOCDManager(manager_, std::nullopt);
    return displayingEventsSubject_;
}

// Converts in the order given. An object for which toOrphan() yields nothing is left out, so the
// result may be shorter than the input, or empty.
std::vector<QVOrphanEventPtr> QVEngine::toOrphans(const OCDObjects& events) {
    std::vector<QVOrphanEventPtr> orphans;
    for (const auto& event : events) {
        // Stored objects are read on their own context's queue (at once when already there).
        performBlockAndWait(event, [&] {
            if (auto e = qv_cast<QVEvent>(event)) QVLog("server = %@, client = %@", e->eventId(), e->clientUUID());
            if (auto orphan = QVOrphanEvent::toOrphan(event)) orphans.push_back(std::move(orphan));
        });
    }
    return orphans;
}

// Conversion comes before the throttle, so the batch test and the subscriber work with orphans and
// need not enter a store queue. The test picks the batches to hold for kUnsentBatchHold: those
// with unsent events alone. One confirmed event is enough to fail it, while an empty batch passes,
// as all_of is true for an empty range.
rx::Signal<std::vector<QVOrphanEventPtr>> QVEngine::eventsSignal() {
    return displayingEventsSubject()
        ->signal()
        .map(&QVEngine::toOrphans)
        .throttle(kUnsentBatchHold, [](const std::vector<QVOrphanEventPtr>& batch) {
            return std::all_of(batch.begin(), batch.end(), [](const QVOrphanEventPtr& e) { return e->isUnsent(); });
        });
}

QVEventSource QVEngine::eventSource() {
    QVEventSource source;
    source.eventsSignal = eventsSignal();
    source.didReplyToPickerScenarioSignal = didReplyToPickerScenarioSignal();
    std::weak_ptr<QVEngine> weak = weak_from_this();
    // Handed over as a getter, so a handler set after this call is still found. It gives an empty
    // function when none is set or the engine is gone; test the result before calling it.
    source.onActionEvent = [weak]() -> ActionEventHandler {
        auto self = weak.lock();
        return self ? self->onActionEvent() : ActionEventHandler{};
    };
    return source;
}

// Creates a reply of the given entity on the UI side and announces it. The scenario may belong to
// another context, so its id, entity name and code are read on its own queue and the object is
// looked up again by id. `fill` gets the new event and the scenario found there, and adds what is
// particular to this kind of reply.
void QVEngine::replyTo(const store::ManagedObjectPtr& scenario, const std::string& entityName,
                       std::function<void(const store::ManagedObjectPtr&, const store::ManagedObjectPtr&)> fill) {
    if (!scenario) return;
    std::optional<store::ObjectID> id;
    std::string scenarioEntity, code;
    performBlockAndWait(scenario, [&] {
        id = scenario->objectID();
        scenarioEntity = scenario->entity().name();
        code = scenario->stringValue("scenarioId");
    });
    if (!id) return;
    std::weak_ptr<QVEngine> weak = weak_from_this();
    manager_->selectUIByIDs({*id}, [weak, entityName, fill, scenarioEntity, code](const OCDObjects& found) {
        auto self = weak.lock();
        if (!self) return;
        auto uiScenario = found.empty() ? nullptr : found.front();
        if (!uiScenario && !code.empty()) {
            // Offered before the store was rebuilt: the question stored anew has the same code.
            if (auto main = self->manager_->mainContext()) {
                store::FetchRequest request(scenarioEntity);
                request.predicate = store::Predicate::equal("scenarioId", code);
                request.fetchLimit = 1;
                OCDError error;
                const auto again = main->execute(request, error);
                if (!again.empty()) uiScenario = again.front();
            }
        }
        // Without the question on the UI side no reply is made. An empty code ends here too, since
        // it gives nothing to search by.
        if (!uiScenario) return;
        self->manager_->createUI(
            entityName,
            [uiScenario, fill](const store::ManagedObjectPtr& object) {
                auto event = qv_cast<QVEvent>(object);
                if (!event) return;
                // Drawn once per reply. dropEchoedUnsavedReplies() later matches the service's
                // echo to the reply by this id.
                event->setClientUUID(foundation::Uuid::random().string());
                event->setCreatedAt(qv_systemCurrentTimeMillis());
                event->setIsOutgoing(true);
                fill(object, uiScenario);
            },
            [weak](const store::ManagedObjectPtr& object, const OCDError& error) {
                auto self = weak.lock();
                if (!self || !object) return;
                if (error) {
                    qv_reportError(error, "Unable to save a reply");
                    // Read here, on the reply's own queue: the echo arrives on another.
                    std::string clientId;
                    if (auto event = qv_cast<QVEvent>(object)) clientId = event->clientUUID();
                    std::lock_guard lock(self->unsavedRepliesMutex_);
                    // The object is kept along with its id and context, so that it can be deleted
                    // once the echo has been stored as a second event.
                    self->unsavedReplies_.push_back(
                        {std::move(clientId), object->objectID(), object->managedObjectContext(), object});
                }
                // Reached after a failed save as well, so the reply is still displayed and sent.
                // Between connections there is no pending subject, and a saved reply waits in the
                // store for connectionEstablished() to read it.
                self->displayingEventsSubject()->sendNext({object});
                if (auto pending = self->pendingEventsSubject()) pending->sendNext({object});
            });
    });
}

void QVEngine::replyToScenarioMessageScenario(const std::shared_ptr<QVMessageScenario>& scenario) {
    replyTo(scenario, QVMessageEvent::entityName(),
            [](const store::ManagedObjectPtr& object, const store::ManagedObjectPtr& s) {
                // `s` is the scenario that replyTo() found again, not the argument of this method,
                // so the event is linked to the object from the UI lookup.
                auto event = qv_cast<QVMessageEvent>(object);
                auto messageScenario = qv_cast<QVMessageScenario>(s);
                if (!event || !messageScenario) return;
                event->setMessage(messageScenario->message());
                event->setRequestScenario(messageScenario);
            });
}

void QVEngine::replyToPickerScenario(const std::shared_ptr<QVPickerScenario>& scenario, const QVCellModel& item) {
    if (!scenario) return;
    // Announced before the reply is made, so it fires even when the question cannot be found again
    // and no reply follows.
    didReplyToPickerScenarioSubject_.sendNext(scenario);
    replyTo(scenario, QVPickerReplyEvent::entityName(),
            [item](const store::ManagedObjectPtr& object, const store::ManagedObjectPtr& s) {
                auto event = qv_cast<QVPickerReplyEvent>(object);
                auto picker = qv_cast<QVPickerScenario>(s);
                if (!event || !picker) return;
                // The item's name fills the template to give the visible message, while its key is
                // stored separately as the choice itself.
                event->setMessage(qv_stringWithFormat(picker->messageTemplate(), {item.name()}));
                event->setPicked(item.key());
                event->setRequestScenario(picker);
            });
}

// Lets a repeated reply keep its client id, and its file ids for attachments that have not
// changed. A reply is recognised by the action's event id plus the scenario code, which do not
// depend on the object and so still match after the store was rebuilt; when either is missing, by
// the scenario object itself.
QVEngine::UploadIds QVEngine::uploadIdsFor(const std::shared_ptr<QVAttachmentScenario>& scenario,
                                           const std::vector<std::shared_ptr<QVMediaAttachment>>& attachments) {
    std::string key;
    if (scenario) {
        performBlockAndWait(scenario, [&] {
            const auto action = scenario->action();
            const auto code = scenario->scenarioId();
            // The line break keeps the parts apart: "ab" with "c" and "a" with "bc" would
            // otherwise give one key.
            if (action && !action->eventId().empty() && !code.empty()) key = action->eventId() + '\n' + code;
        });
    }
    const auto sameReply = [&](const UploadIds& ids) {
        return key.empty() ? ids.key.empty() && ids.scenario.lock() == scenario : ids.key == key;
    };
    std::lock_guard lock(uploadIdsMutex_);
    // An entry without a key is known by its scenario object alone and is useless once that is
    // gone. Entries made for a null scenario go too, as an empty weak pointer counts as expired,
    // so a call without a scenario gets fresh ids.
    std::erase_if(uploadIds_, [](const UploadIds& ids) { return ids.key.empty() && ids.scenario.expired(); });
    UploadIds ids;
    ids.key = key;
    ids.scenario = scenario;
    ids.clientId = foundation::Uuid::random().string();
    // Points into uploadIds_, so nothing may be added to or removed from the vector until the ids
    // are written back below.
    UploadIds* kept = nullptr;
    for (auto& k : uploadIds_)
        if (sameReply(k)) kept = &k;
    if (kept) ids.clientId = kept->clientId;
    // Both position and object have to match. With pictures A and B kept as a and b, a repeat with
    // A and C gives a and a new id, while B and A gives two new ids.
    for (std::size_t i = 0; i < attachments.size(); ++i) {
        const auto& attachment = attachments[i];
        ids.attachments.push_back(attachment);
        // The same item again keeps its file id; a new picture gets its own, so the cache keeps each.
        if (kept && i < kept->attachments.size() && kept->attachments[i].lock() == attachment) {
            ids.fileIds.push_back(kept->fileIds[i]);
            continue;
        }
        // A movie takes its file name as id, so it gets the same one even when it is not
        // recognised as a repeat. A picture gets a random name.
        const auto& video = attachment->videoUrl();
        ids.fileIds.push_back(video ? video->filename().string() : foundation::Uuid::random().string() + ".jpeg");
    }
    // The entry is replaced whole, so the next repeat is compared with this list of attachments
    // and not with an earlier one.
    if (kept)
        *kept = ids;
    else
        uploadIds_.push_back(ids);
    return ids;
}

// Settles the ids, puts movies and pictures into the file cache under them, and then hands the
// pairs to the uploader. The returned subject carries the progress and the end of the upload, or
// an error when there is no uploader.
rx::Subject<double> QVEngine::replyToPhotoScenario(const std::shared_ptr<QVAttachmentScenario>& scenario,
                                                   const std::vector<std::shared_ptr<QVMediaAttachment>>& attachments) {
    // Nulls are dropped before ids are given out, so index i means the same item in `present` and
    // in ids.fileIds.
    std::vector<std::shared_ptr<QVMediaAttachment>> present;
    for (const auto& attachment : attachments)
        if (attachment) present.push_back(attachment);
    const auto ids = uploadIdsFor(scenario, present);
    std::vector<QVMultipart::AttachmentPair> pairs;
    for (std::size_t i = 0; i < present.size(); ++i) pairs.emplace_back(ids.fileIds[i], present[i]);
    auto cache = QVFileCache::instance();
    for (const auto& [fileId, attachment] : pairs) {
        if (const auto& video = attachment->videoUrl()) {
            if (auto target = cache->videoURLForFileId(fileId)) {
                std::error_code ignored;  // a failed copy only costs the local preview
                std::filesystem::copy_file(*video, *target, std::filesystem::copy_options::overwrite_existing, ignored);
            }
        }
        // A movie without a readable frame has no picture: an empty file would pass for one.
        if (attachment->dataImage().empty()) continue;
        // Taken for each picture and only after the movie copy above, so other users of the cache
        // do not wait while a large file is copied.
        std::lock_guard lock(cache->lock());
        cache->saveImageIfNotYet({fileId, attachment->dataImage()});
    }
    if (!multipart_) {
        // Replayed, so the caller who subscribes after the return still gets it.
        rx::ReplaySubject<double> failed;
        failed.sendError(
            foundation::Error::withDescription(kQVErrorDomain, QVErrorNotAllowed, "No uploader for attachments"));
        return failed;
    }
    // The result may come from the uploader's thread before the caller subscribes (an unreadable
    // movie fails at once): the end and the latest value are replayed.
    rx::ReplaySubject<double> progress(1);
    const auto count = pairs.size();
    // The number is copied because `pairs` is a local and may be gone when the upload completes.
    progress.subscribeCompleted(
        [count] { QVLog("%@ multipart attachments was sent successfully", std::to_string(count)); });
    // Its failure path reconnects through the upload-failed handler set at creation.
    multipart_->sendMultipartAttachments(pairs, scenario, progress, ids.clientId);
    return progress;
}

// Adds to the session's request the point from which the history should go on: event id and
// creation time of the newest confirmed event. Blocks until the store has answered. With no such
// event the id header is left out and the time is 0.
net::URLRequest QVEngine::socketRequest() {
    auto request = QVSessionValues::socketRequest();
    {
        // A rebuilt store holds only what was carried over: the service sends the whole history.
        std::lock_guard lock(mutex_);
        if (refetch_ != Refetch::None) {
            // The same 0 that an empty store gives below, again without a last event id, even
            // though the store may already hold carried events.
            request.setValue("0", "X-CLIENT-LSD");
            return request;
        }
    }
    auto builder = OCDRequestBuilder::builderWithEntityClass<QVEvent>();
    // Inverted, so confirmed events remain. An unsent reply has no event id from which the service
    // could go on.
    builder.and_(QVEvent::unsent()).invertPredicate();
    // Messages, actions and picker replies are entities of their own; a request for the base
    // entity has to include them.
    builder.setIncludesSubentities(true);
    // Newest first with a limit of one, so the single row fetched is the latest event.
    builder.setSortDescriptors({QVEvent::byCreation(false)});
    builder.setLimit(1);
    builder.synchronously(true);
    std::promise<std::pair<std::string, std::int64_t>> newest;
    manager_->selectBG(builder, [&](const OCDObjects& objects, const OCDError&) {
        auto event = objects.empty() ? nullptr : qv_cast<QVEvent>(objects.front());
        newest.set_value(event ? std::pair{event->eventId(), event->createdAt()}
                               : std::pair{std::string(), std::int64_t{0}});
    });
    const auto [eventId, createdAt] = newest.get_future().get();
    if (!eventId.empty()) request.setValue(eventId, "X-CLIENT-LASTEVENTID");
    request.setValue(std::to_string(createdAt), "X-CLIENT-LSD");
    return request;
}

std::optional<std::string> QVEngine::stringForKey(const std::string& key) { return texts_->stringForKey(key); }
// Sends the sections one time, replayed for a caller who subscribes late. An empty table read
// during a rebuild or refetch is held back, and the second read is sent in its place, whatever it
// holds.
rx::Signal<std::vector<QVSectionModel>> QVEngine::getModelForPicking(
    const std::shared_ptr<QVPickerScenario>& scenario) {
    // A table read while the store is found damaged comes back empty: it is read again once the
    // rebuilt store holds the service's settings and history again.
    rx::ReplaySubject<std::vector<QVSectionModel>> out(1);
    std::weak_ptr<QVEngine> weak = weak_from_this();
    auto texts = texts_;
    texts->getModelForPicking(scenario).take(1).subscribeNext([weak, texts, scenario, out](const auto& sections) {
        auto self = weak.lock();
        // Captures the texts and not the engine, so storing it in the engine's own list does not
        // make the engine keep itself alive.
        const auto again = [texts, scenario, out] {
            texts->getModelForPicking(scenario).take(1).subscribeNext([out](const auto& s) { out.sendNext(s); });
        };
        if (sections.empty() && self) {
            // Test and insertion share one lock. If the refetch ended between them,
            // historyRefetched() would already have emptied the list and this entry would be left
            // waiting.
            std::lock_guard lock(self->mutex_);
            if (self->rebuilding_ || self->refetch_ != Refetch::None) {
                self->afterHistoryRefetched_.push_back(again);
                return;
            }
        }
        out.sendNext(sections);
    });
    return out.signal();
}

// Takes the list under the lock and runs the entries after releasing it, so an entry may come back
// into the engine and lock mutex_. Those added meanwhile wait for the next call.
void QVEngine::historyRefetched() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(mutex_);
        waiting.swap(afterHistoryRefetched_);
    }
    for (const auto& fn : waiting) fn();
}

void QVEngine::getDebugPhotoScenario(ScenarioCompletion completion) {
    makeDebugScenario(QVTakePhotoStep::entityName(), 2, std::move(completion));
}

void QVEngine::getDebugVideoScenario(ScenarioCompletion completion) {
    makeDebugScenario(QVTakeVideoStep::entityName(), 1, std::move(completion));
}

// Creates the steps first and the scenario from their completion, because the scenario is given
// the finished step objects. The result goes to `completion` alone and is not sent to a subject.
void QVEngine::makeDebugScenario(const std::string& stepEntity, int stepCount, ScenarioCompletion completion) {
    const bool photo = stepEntity == QVTakePhotoStep::entityName();
    auto manager = manager_;
    manager->createUI(
        stepEntity, stepCount,
        [photo](const store::ManagedObjectPtr& object, int index) {
            auto step = qv_cast<QVAttachmentStepScenario>(object);
            if (!step) return;
            step->setOrientation(QVStepOrientationPortrait);
            // A video step is done with its orientation. Photo steps go on to a document type and
            // a sort index, 0 and 1 for the two asked for above, and the first also gets a mask.
            if (!photo) return;
            step->setDocumentType("PASSPORT");
            step->setSortIndex(index);
            if (index == 0) qv_cast<QVTakePhotoStep>(object)->setDocumentMask("mrz.*");
        },
        [manager, completion](const OCDObjects& objects, const OCDError&) {
            std::vector<std::shared_ptr<QVAttachmentStepScenario>> steps;
            for (const auto& o : objects)
                if (auto step = qv_cast<QVAttachmentStepScenario>(o)) steps.push_back(step);
            manager->createUI(
                QVAttachmentScenario::entityName(),
                [steps](const store::ManagedObjectPtr& object) {
                    auto scenario = qv_cast<QVAttachmentScenario>(object);
                    if (!scenario) return;
                    scenario->setDisplayText("Привет");
                    scenario->setScenarioId("xxx");
                    scenario->setSteps(steps);
                },
                [completion](const store::ManagedObjectPtr& object, const OCDError&) {
                    if (completion) completion(qv_cast<QVAttachmentScenario>(object));
                });
        });
}

void QVEngine::setApplicantName(const std::string& name) { texts_->setApplicantName(name); }
void QVEngine::applicantName(std::function<void(const std::string&)> completion) {
    texts_->applicantName(std::move(completion));
}

void QVEngine::setOnActionEvent(ActionEventHandler handler) {
    std::lock_guard lock(mutex_);
    onActionEvent_ = std::move(handler);
}

// Returns a copy, so the handler runs without the lock and may itself call setOnActionEvent().
QVEngine::ActionEventHandler QVEngine::onActionEvent() const {
    std::lock_guard lock(mutex_);
    return onActionEvent_;
}

void QVEngine::setOnMissedLocalizedText(MissedTextHandler handler) {
    texts_->setOnMissedLocalizedText(std::move(handler));
}

// Null until a connection is established and again after it drops. Callers take that to mean there
// is nobody to send to at the moment.
std::shared_ptr<QVEventSubject> QVEngine::pendingEventsSubject() const {
    std::lock_guard lock(mutex_);
    return pendingEventsSubject_;
}

// Does not complete the subject it replaces. connectionEstablished() makes its own exchange under
// the lock so that it gets the old one back and can complete it.
void QVEngine::setPendingEventsSubject(std::shared_ptr<QVEventSubject> subject) {
    std::lock_guard lock(mutex_);
    pendingEventsSubject_ = std::move(subject);
}

// ---- session ----

void QVEngine::connectWithExpirationHandler(ExpirationHandler onExpiration, VerificationResultHandler onResult) {
    // Checked before anything is created, so a rejected call leaves the engine unconnected and may
    // be repeated with both handlers.
    if (!onExpiration || !onResult)
        throw std::invalid_argument(
            "Unable connect to KYC: tokenExpirationHandler or verificationResultHandler can not be nil");
    std::shared_ptr<QVSocket> socket;
    std::shared_ptr<QVSocketMessageHandler> handler;
    {
        std::lock_guard lock(mutex_);
        // An engine gets one socket. A second call, or one after a shutdown, returns without an
        // error and its handlers are not registered.
        if (socket_ || shutDown_) return;
        socket_ = QVSocket::create();
        handler_ = QVSocketMessageHandler::initWithMos(manager_->mappingStore());
        socket = socket_;
        handler = handler_;
    }
    QVSessionValues::applyRemoteSettings();
    std::weak_ptr<QVEngine> weak = weak_from_this();
    // This engine's callbacks, not the current engine's: a replaced engine's socket must not
    // report into the session that replaced it.
    socket->setHostCallbacks([weak] {
        auto self = weak.lock();
        return self ? self->connectionCallbacks() : QVSocketHostCallbacks{};
    });
    // Subscribed before the first connection, so no frame or state is missed.
    registerHandlers(onExpiration, onResult);
    // The request callback holds the engine weakly, the frame callback holds the message handler
    // strongly. A frame that arrives late can therefore still be handled, although the engine is
    // gone and asks for no new connection.
    socket->connectWith(
        [weak]() -> std::optional<net::URLRequest> {
            auto self = weak.lock();
            if (!self) return std::nullopt;  // a released engine's socket connects no more
            return self->socketRequest();
        },
        [handler](std::string_view frame) { handler->handle(frame); });
}

// Subscribes to the frames the session reacts to and to the socket's discard report, and keeps the
// disposables for the destructor. socket_ and handler_ must be set before, as both are used
// without a test.
void QVEngine::registerHandlers(const ExpirationHandler& onExpiration, const VerificationResultHandler& onResult) {
    const auto socket = this->socket();
    const auto handler = messageHandler();
    std::weak_ptr<QVEngine> weak = weak_from_this();
    std::vector<rx::DisposablePtr> subscriptions;
    subscriptions.push_back(handler->registerHandlerForMethod(QVSocketMethodUpdateEvents)
                                .subscribeNext([weak](const QVMappingResultPtr& result) {
                                    auto self = weak.lock();
                                    if (!self || !result) return;
                                    bool refetched = false;
                                    {
                                        // Connected means a connection was made after the rebuild,
                                        // so this update is taken as the full history. In the
                                        // Awaiting state an update may still come from the old
                                        // connection, and the state is left alone. Test and change
                                        // share one lock, so a single update ends the refetch.
                                        std::lock_guard lock(self->mutex_);
                                        refetched = self->refetch_ == Refetch::Connected;
                                        if (refetched) self->refetch_ = Refetch::None;
                                    }
                                    // Called with the lock released, since historyRefetched()
                                    // takes mutex_ itself.
                                    if (refetched) self->historyRefetched();
                                    self->dropEchoedUnsavedReplies(result->objects);
                                    self->displayingEventsSubject()->sendNext(result->objects);
                                }));
    subscriptions.push_back(handler->registerHandlerForMethod(QVSocketMethodConnectionEstablished)
                                .subscribeNext([weak](const QVMappingResultPtr&) {
                                    if (auto self = weak.lock()) self->connectionEstablished();
                                }));
    subscriptions.push_back(handler->registerHandlerForMethod(QVSocketMethodVerificationComplete)
                                .subscribeNext([onResult](const QVMappingResultPtr& result) {
                                    if (!result || !result->verificationResult) return;
                                    // Copied out as a plain bool, so the mapping result is not
                                    // touched on the main queue.
                                    const bool accepted = result->verificationResult->accepted;
                                    onMain([onResult, accepted] { onResult(accepted); });
                                }));
    // State reports run under the socket's lock: the handler is queued, never waited for.
    subscriptions.push_back(socket->socketDiscardedSignal().subscribeNext(
        [onExpiration](const unsigned&) { dispatch::mainQueue()->async(onExpiration); }));
    // Locked for the storing alone: a handler that ran while being subscribed above could need
    // mutex_ itself.
    std::lock_guard lock(mutex_);
    for (auto& d : subscriptions) subscriptions_.push_back(std::move(d));
}

// Gives each connection its own pending subject: the new one replaces and completes the last, is
// wired to the socket, and ends when the connection drops. A late event of an old connection
// therefore cannot end the sending of the new one.
void QVEngine::connectionEstablished() {
    const auto socket = this->socket();
    if (!socket) return;
    auto subject = QVEventSubject::withOCDManager(manager_, QVEvent::unsent() && QVEvent::outcoming());
    std::shared_ptr<QVEventSubject> previous;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        previous = std::exchange(pendingEventsSubject_, subject);
        // Awaiting was set by a rebuild. From here on the next update counts as the history it
        // asked for.
        if (refetch_ == Refetch::Awaiting) refetch_ = Refetch::Connected;
    }
    // Completed after the lock is released, so that subscribers reacting to the end may call the
    // engine.
    if (previous) previous->sendCompleted();
    std::weak_ptr<QVSocket> weakSocket = socket;
    // Subscribing reads every stored unsent reply, oldest first; later arrays are new replies.
    subject->signal().subscribeNext([weakSocket](const OCDObjects& events) {
        if (auto s = weakSocket.lock()) s->sendEvents(events);
    });
    // Live until the connection drops (the latest state is replayed: a connection already gone
    // ends it at once). Replies made meanwhile stay unsent in the store for the next connection.
    std::weak_ptr<QVEngine> weak = weak_from_this();
    std::weak_ptr<QVEventSubject> weakSubject = subject;
    socket->socketDroppedSignal().take(1).subscribeNext([weak, weakSubject](const unsigned&) {
        auto ended = weakSubject.lock();
        if (!ended) return;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->mutex_);
            // Cleared only while it is still this connection's subject; a newer connection may
            // already have put its own here.
            if (self->pendingEventsSubject_ == ended) self->pendingEventsSubject_.reset();
        }
        ended->sendCompleted();
    });
}

// Settles replies whose save failed once the service sends them back. It collects the client ids
// of the confirmed updates, takes the matching replies off the list, and deletes the reply objects
// that have become duplicates.
void QVEngine::dropEchoedUnsavedReplies(const OCDObjects& updates) {
    {
        std::lock_guard lock(unsavedRepliesMutex_);
        // With no unsaved replies the updates need not be read, which would mean waiting on a
        // context queue for each of them.
        if (unsavedReplies_.empty()) return;
    }
    // Read between the two locked parts and not under the lock: waiting for a queue while holding
    // it could block against replyTo(), whose completion takes the same lock on the reply's queue.
    std::map<std::string, store::ObjectID> echoes;
    for (const auto& object : updates) {
        performBlockAndWait(object, [&] {
            auto event = qv_cast<QVEvent>(object);
            if (event && !event->eventId().empty()) echoes.emplace(event->clientUUID(), object->objectID());
        });
    }
    std::vector<UnsavedReply> copies;
    {
        std::lock_guard lock(unsavedRepliesMutex_);
        // Say reply u1 is object A. An echo u1 stored as A is the reply itself, now confirmed, so
        // only the entry goes. An echo stored as B means two events for one reply, and A is marked
        // for deletion. A reply without an echo stays listed.
        std::erase_if(unsavedReplies_, [&](const UnsavedReply& reply) {
            const auto echo = echoes.find(reply.clientId);
            if (echo == echoes.end()) return false;
            // Stored meanwhile, the echo updated the reply itself; otherwise it is a second event.
            if (!(echo->second == reply.id)) copies.push_back(reply);
            return true;
        });
    }
    for (const auto& copy : copies) {
        // The entry holds the context weakly. When it is gone there is nothing left to delete the
        // reply from.
        auto context = copy.context.lock();
        if (!context) continue;
        std::weak_ptr<OCDManager> manager = manager_;
        // Queued, never waited for. The failed commit is reported already; the store keeps
        // trying with each save.
        context->perform([context, reply = copy.object, manager] {
            context->deleteObject(reply);
            // With the manager gone the deletion stays in the context and is not saved.
            if (auto m = manager.lock()) (void)m->saveContextChanges(context);
        });
    }
}

// Called on whichever thread met the damage, so it sets the flag, queues the rebuild and returns.
void QVEngine::storeDamaged(const foundation::Error& error) {
    {
        // Set at once, on the thread whose read or write found the damage.
        std::lock_guard lock(mutex_);
        rebuilding_ = true;
    }
    std::shared_ptr<dispatch::Queue> queue;
    // The handler's own queue is preferred, so the rebuild takes its turn with the mapping of
    // frames. Before a connection there is no handler, and the engine uses a queue of its own.
    if (auto handler = messageHandler()) {
        queue = handler->operationQueue();
    } else {
        std::lock_guard lock(mutex_);
        // Kept in a member, so a second report gets the same serial queue and two rebuilds do not
        // overlap there.
        if (!rebuildQueue_) rebuildQueue_ = dispatch::SerialQueue::create("qv.store.rebuild");
        queue = rebuildQueue_;
    }
    std::weak_ptr<QVEngine> weak = weak_from_this();
    queue->async([weak, error] {
        auto self = weak.lock();
        if (!self) return;
        self->rebuildDamagedStore(error);
        bool reloaded = false;
        {
            // Cleared only after the rebuild has set refetch_. getModelForPicking() thus finds one
            // of the two set throughout a successful rebuild and does not pass on an empty table
            // in between.
            std::lock_guard lock(self->mutex_);
            self->rebuilding_ = false;
            reloaded = self->refetch_ != Refetch::None;
        }
        if (!reloaded) self->historyRefetched();  // no new store to wait for
    });
}

// A coordinated restart on a new store: what can be read from memory is carried over (the
// applicant's record, every reply not yet confirmed, with the question it answers), the damaged
// file is closed and set aside, and the next connection asks for the whole history, which fills
// the chat again and sends the carried replies.
void QVEngine::rebuildDamagedStore(const foundation::Error& error) {
    std::shared_ptr<QVSocket> socket;
    std::shared_ptr<QVEventSubject> pending;
    std::shared_ptr<QVApplicant> applicant;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        socket = socket_;
        // The move leaves the member null, so a reply made from now on finds no pending subject
        // and is not sent from the old store.
        pending = std::move(pendingEventsSubject_);
        applicant = applicant_;
    }
    // Nothing more is sent with objects of the old store; the next connection sends the copies.
    if (pending) pending->sendCompleted();

    // One map for the applicant and the replies, so an object reached from several of them is
    // copied once and stays shared.
    Carried seen;
    std::shared_ptr<CarriedObject> applicantCopy;
    performBlockAndWait(applicant, [&] { applicantCopy = carry(applicant, seen); });
    std::vector<std::pair<std::int64_t, std::shared_ptr<CarriedObject>>> replies;
    bool unreadable = false;
    if (auto root = manager_->saveContext()) {
        root->performAndWait([&] {
            // Client ids already taken. A reply met in memory and again in the fetch is carried
            // once, in the version found first, which is the one in memory.
            std::set<std::string> taken;
            const auto take = [&](const store::ManagedObjectPtr& object) {
                auto event = qv_cast<QVEvent>(object);
                // Incoming and confirmed events are passed over, as the service sends them again
                // with the history.
                if (!event || object->isDeleted() || !event->isOutgoing() || !event->eventId().empty()) return;
                if (taken.insert(event->clientUUID()).second)
                    replies.emplace_back(event->createdAt(), carry(object, seen));
            };
            // Unsaved ones first: a reply whose save failed lives only here.
            for (const auto& object : root->registeredObjects()) take(object);
            auto builder = OCDRequestBuilder::builderWithEntityClass<QVEvent>();
            builder.and_(QVEvent::unsent() && QVEvent::outcoming());
            builder.setIncludesSubentities(true);
            OCDError fetchError;
            const auto stored = root->execute(builder.fetchRequest(), fetchError);
            // A failed fetch does not stop the rebuild, since the replies held in memory have been
            // taken by then; it only adds to the note.
            if (fetchError) unreadable = true;
            for (const auto& object : stored) take(object);
        });
    }
    // Memory and fetch results come one after the other, so they are put in order of creation
    // here. The sort is stable: replies with equal times stay in the order found.
    std::stable_sort(replies.begin(), replies.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string note = std::to_string(replies.size()) + " unsent replies carried over";
    if (unreadable) note += "; unsent replies kept only in the damaged file could not be read and are lost";
    // From here on the copies are used and the old objects are not read again. An error ends the
    // rebuild before refetch_ is set, and storeDamaged() goes by that.
    if (manager_->setAsideAndReload(error, note)) return;  // reported by the load

    auto context = manager_->syncContext();
    std::shared_ptr<QVApplicant> newApplicant;
    OCDObjects copies;
    context->performAndWait([&] {
        // Shared by all the insertions below, so a question carried for several replies is
        // inserted once.
        Inserted made;
        if (applicantCopy) newApplicant = qv_cast<QVApplicant>(insertCarried(*context, *applicantCopy, made));
        for (const auto& [createdAt, reply] : replies) copies.push_back(insertCarried(*context, *reply, made));
    });
    // A failed save is reported and does not end the rebuild: the copies are still displayed and
    // the new applicant still takes over.
    if (auto saveError = manager_->saveContextChanges(context))
        qv_reportError(*saveError, "Unable to save what was carried over from the damaged store");
    {
        std::lock_guard lock(unsavedRepliesMutex_);
        // These entries point to objects and contexts from before the reload, so an echo arriving
        // later must not lead to deletions there.
        unsavedReplies_.clear();
    }
    {
        std::lock_guard lock(mutex_);
        if (newApplicant) applicant_ = newApplicant;
        // Set before the reconnect below, because socketRequest() looks at it to decide whether to
        // ask for everything.
        refetch_ = Refetch::Awaiting;
        if (shutDown_) return;
    }
    if (!copies.empty()) displayingEventsSubject()->sendNext(copies);
    if (socket) socket->forceReconnect();
}

// Token first, then settings, then the reconnect, as the new connection's request is built from
// the session's values. After a shutdown the token is still stored, but nothing is applied or
// reconnected.
void QVEngine::setRefreshToken(const std::string& token) {
    QVSessionValues::setToken(token);
    if (isShutDown()) return;
    QVSessionValues::applyRemoteSettings();
    forceReconnect();
}

// Copies the socket under the lock and calls it after the release, since the socket's callbacks
// come back to methods that take mutex_. Before the first connection there is no socket and
// nothing happens.
void QVEngine::forceReconnect() {
    std::shared_ptr<QVSocket> socket;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return;
        socket = socket_;
    }
    if (socket) socket->forceReconnect();
}

// A reconnect is the way to recover here: once the connection is established, the unsent replies
// in the store are read and sent again.
void QVEngine::uploadFailedWithError(const foundation::Error& error) {
    QVLog("Upload failed: %@", error.localizedDescription());
    forceReconnect();
}

// Ends the session for good. The flag goes up first, so a connect, reconnect or rebuild running at
// the same time stops at its own test. The socket and the pending subject are taken out under the
// lock and ended outside it.
void QVEngine::shutdown() {
    std::shared_ptr<QVSocket> socket;
    std::shared_ptr<QVEventSubject> pending;
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        socket = socket_;
        pending = std::move(pendingEventsSubject_);
    }
    if (pending) pending->sendCompleted();
    if (socket) socket->shutdown();
    std::function<void()> dismiss;
    {
        std::lock_guard lock(instanceMutex());
        dismiss = dismissChatSceneSlot();
        // Emptied only if it still holds this engine, so a late shutdown of a replaced engine
        // leaves its successor in place.
        if (instanceSlot().get() == this) instanceSlot().reset();
    }
    // Runs on the caller's thread with no lock held, so the handler may call instance() or set
    // another handler.
    if (dismiss) dismiss();
}

// Stops this engine before another applicant's engine empties the store. Unlike shutdown() it does
// not dismiss the chat scene and leaves the shared slot alone, which initForApplicant() fills with
// the new engine.
void QVEngine::retireForStoreReset() {
    std::shared_ptr<QVSocket> socket;
    std::shared_ptr<QVSocketMessageHandler> handler;
    {
        std::lock_guard lock(mutex_);
        shutDown_ = true;
        socket = socket_;
        handler = handler_;
    }
    if (socket) socket->shutdown();
    // Frames that arrived before the shutdown finish mapping into the old store first.
    if (handler) handler->operationQueue()->sync([] {});
}

// A snapshot that may be out of date on return. Code that acts on the flag together with other
// state tests it within its own lock instead.
bool QVEngine::isShutDown() const {
    std::lock_guard lock(mutex_);
    return shutDown_;
}

void QVEngine::applicationDidBecomeActive() {
    // Uses no engine state, so it works the same before a connection and after a shutdown.
    foundation::NotificationCenter::defaultCenter().post(kQVApplicationDidBecomeActiveNotification);
}

// The two names are declared separately and compared by content while compiling, so changing one
// alone stops the build instead of silently cutting the reporter off.
static_assert(std::string_view(kQVApplicationDidReceiveMemoryWarningNotification) ==
                  QVLogger::kMemoryWarningNotification,
              "the reporter listens for the engine's memory warning");

void QVEngine::applicationDidReceiveMemoryWarning() {
    foundation::NotificationCenter::defaultCenter().post(kQVApplicationDidReceiveMemoryWarningNotification);
}

void QVEngine::setDismissChatSceneHandler(std::function<void()> handler) {
    std::lock_guard lock(instanceMutex());
    dismissChatSceneSlot() = std::move(handler);
}

// `slot` is a pointer to member that names the callback to replace, so the setters below share one
// locked assignment. Both parameters must agree on the exact Handler type for the call to compile.
template <class Handler>
void QVEngine::setConnectionCallback(Handler QVSocketHostCallbacks::*slot, Handler handler) {
    std::lock_guard lock(mutex_);
    connectionCallbacks_.*slot = std::move(handler);
}
void QVEngine::setOnConnecting(QVSocketHostCallbacks::StateHandler handler) {
    setConnectionCallback(&QVSocketHostCallbacks::onConnecting, std::move(handler));
}
void QVEngine::setOnConnectionEstablished(QVSocketHostCallbacks::StateHandler handler) {
    setConnectionCallback(&QVSocketHostCallbacks::onConnectionEstablished, std::move(handler));
}
void QVEngine::setOnConnectionDropped(QVSocketHostCallbacks::DroppedHandler handler) {
    setConnectionCallback(&QVSocketHostCallbacks::onConnectionDropped, std::move(handler));
}
void QVEngine::setOnConnectionFailed(QVSocketHostCallbacks::FailedHandler handler) {
    setConnectionCallback(&QVSocketHostCallbacks::onConnectionFailed, std::move(handler));
}
void QVEngine::setOnConnectionShutdown(QVSocketHostCallbacks::StateHandler handler) {
    setConnectionCallback(&QVSocketHostCallbacks::onConnectionShutdown, std::move(handler));
}
// Copied under the lock, so the callbacks run without it. The socket is given a function that
// calls this, through which it can get handlers set after connecting.
QVSocketHostCallbacks QVEngine::connectionCallbacks() const {
    std::lock_guard lock(mutex_);
    return connectionCallbacks_;
}

// Null until connectWithExpirationHandler() has run. The returned pointer keeps the socket alive
// while it is used outside the lock.
std::shared_ptr<QVSocket> QVEngine::socket() const {
    std::lock_guard lock(mutex_);
    return socket_;
}

// Null before connecting, which is how storeDamaged() knows that it needs a queue of its own.
std::shared_ptr<QVSocketMessageHandler> QVEngine::messageHandler() const {
    std::lock_guard lock(mutex_);
    return handler_;
}

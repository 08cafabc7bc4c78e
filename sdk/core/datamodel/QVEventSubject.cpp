/*
 * Publishes the stored events as a signal. The factory prepares one query, oldest event first and
 * narrowed by the predicate if there is one. Subscribing attaches to a shared subject and then
 * runs the query, whose result goes into that subject, so a requery is not addressed to the new
 * subscriber alone.
 */
#include "sdk/core/datamodel/QVEventSubject.h"

#include "sdk/core/datamodel/QVEvent.h"
#include "sdk/core/extensions/QVLog.h"

std::shared_ptr<QVEventSubject> QVEventSubject::withOCDManager(const std::shared_ptr<OCDManager>& manager,
                                                               std::optional<store::Predicate> predicate) {
    auto builder = OCDRequestBuilder::builderWithEntityClass<QVEvent>();
    // QVEvent is abstract, so the stored events belong to its subentities and the query has to
    // include them.
    builder.setIncludesSubentities(true);
    builder.setSortDescriptors({QVEvent::byCreation(true)});
    builder.and_(predicate);
    return std::shared_ptr<QVEventSubject>(new QVEventSubject(manager, std::move(builder)));
}

QVEventSubject::~QVEventSubject() { QVLog("QVEventSubject dealloc"); }

rx::Signal<OCDObjects> QVEventSubject::signal() const {
    // The signal keeps the subject alive but not this object; once the object is gone, subscribing
    // still attaches to the subject but starts no query.
    std::weak_ptr<const QVEventSubject> weak = weak_from_this();
    auto subject = subject_;
    return rx::Signal<OCDObjects>::create([weak, subject](const rx::SubscriberPtr<OCDObjects>& s) -> rx::DisposablePtr {
        // Subscribing comes before the query so that its result cannot be sent before the
        // subscriber is attached.
        subject.subscribe(s);
        if (auto self = weak.lock()) self->requery();
        return nullptr;
    });
}

void QVEventSubject::requery() const {
    auto manager = manager_.lock();
    // Without the manager nothing is sent, neither events nor an error.
    if (!manager) return;
    // Works on a copy, so the flag set next leaves the stored builder unchanged.
    auto builder = builder_;
    builder.setCallSynchronously(false);  // always on the root context's own queue
    auto subject = subject_;
    manager->selectBG(builder, [subject](const OCDObjects& events, const OCDError& error) {
        if (error)
            subject.sendError(*error);
        else
            subject.sendNext(events);
    });
}

#pragma once
// A subject of stored events backed by a store query: every new subscription re-reads the
// matching events (all kinds, oldest first) and sends the whole list to every subscriber.
// Other arrays can be sent by hand as with any subject.
#include <memory>
#include <optional>

#include "platform/rx/Subject.h"
#include "platform/store/Predicate.h"
#include "sdk/core/store/OCDManager.h"

class QVEventSubject : public std::enable_shared_from_this<QVEventSubject> {
public:
    // Holds the store weakly; with the store gone a subscription sends nothing.
    static std::shared_ptr<QVEventSubject> withOCDManager(const std::shared_ptr<OCDManager>& manager,
                                                          std::optional<store::Predicate> predicate);
    ~QVEventSubject();

    // Subscribing runs the query on the store's root context; a failed query is sent as an error.
    rx::Signal<OCDObjects> signal() const;
    void sendNext(const OCDObjects& events) const { subject_.sendNext(events); }
    void sendError(const foundation::Error& error) const { subject_.sendError(error); }
    void sendCompleted() const { subject_.sendCompleted(); }

    const OCDRequestBuilder& subscriptionRequestBuilder() const { return builder_; }

private:
    QVEventSubject(std::weak_ptr<OCDManager> manager, OCDRequestBuilder builder)
        : manager_(std::move(manager)), builder_(std::move(builder)) {}
    void requery() const;

    std::weak_ptr<OCDManager> manager_;
    OCDRequestBuilder builder_;
    rx::Subject<OCDObjects> subject_;
};

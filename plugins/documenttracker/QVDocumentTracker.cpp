#include "plugins/documenttracker/QVDocumentTracker.h"

#include "plugins/documenttracker/TrellidException.h"
#include "plugins/documenttracker/TrellidLog.h"

std::shared_ptr<QVDocumentTracker> QVDocumentTracker::create(std::shared_ptr<TrellidRecognitionCore> core) {
    std::shared_ptr<QVDocumentTracker> tracker(new QVDocumentTracker(std::move(core)));
    tracker->init();
    return tracker;
}

std::shared_ptr<QVDocumentTracker> QVDocumentTracker::sharedInstance() {
    // A throwing initialiser leaves the static unset, so the next call retries. Never destroyed:
    // the tracker lives for the rest of the process, past the queues its overlay posts to.
    static const auto* shared = new std::shared_ptr<QVDocumentTracker>(create(nullptr));
    return *shared;
}

std::shared_ptr<QVDocumentTrackerProtocol> QVDocumentTrackerClass::sharedInstance() {
    try {
        return QVDocumentTracker::sharedInstance();
    } catch (const std::exception& e) {
        trellidLog(std::string(TrellidException::name()) + ": " + e.what());
        return nullptr;
    }
}

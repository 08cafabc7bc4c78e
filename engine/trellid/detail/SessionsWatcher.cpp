/*
 * Keeps a mutex-guarded set of session pointers. They are not dereferenced or owned here, and an
 * answer may be out of date as soon as the lock is released.
 */
#include "engine/trellid/detail/SessionsWatcher.h"

namespace nq::trellid {

void SessionsWatcher::RegisterSession(RecognitionSessionImpl* session) {
    const std::lock_guard lock(mutex_);
    sessions_.insert(session);
}

void SessionsWatcher::UnregisterSession(RecognitionSessionImpl* session) {
    const std::lock_guard lock(mutex_);
    sessions_.erase(session);
}

bool SessionsWatcher::IsRegistered(const RecognitionSessionImpl* session) const {
    const std::lock_guard lock(mutex_);
    return sessions_.count(session) != 0;
}

std::size_t SessionsWatcher::SessionCount() const {
    const std::lock_guard lock(mutex_);
    return sessions_.size();
}

}  // namespace nq::trellid

#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_set>

namespace nq::trellid {

class RecognitionSessionImpl;

// The registry of live sessions a spawn call creates; sessions enter it in their constructor
// and leave it in their destructor.
class SessionsWatcher {
public:
    SessionsWatcher() = default;
    SessionsWatcher(const SessionsWatcher&) = delete;
    SessionsWatcher& operator=(const SessionsWatcher&) = delete;
    ~SessionsWatcher() = default;

    // Inserts the session unless it is present.
    void RegisterSession(RecognitionSessionImpl* session);
    // Erases the session; an absent one is ignored.
    void UnregisterSession(RecognitionSessionImpl* session);

    bool IsRegistered(const RecognitionSessionImpl* session) const;
    std::size_t SessionCount() const;

private:
    mutable std::mutex mutex_;
    std::unordered_set<const RecognitionSessionImpl*> sessions_;
};

}  // namespace nq::trellid

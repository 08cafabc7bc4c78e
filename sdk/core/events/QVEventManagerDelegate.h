#pragma once
// The chat list's change interface. Every call comes on the event list manager's sorting queue,
// never on the main thread; indexes are into the combined list of confirmed rows followed by
// the applicant's unconfirmed ones.
#include <cstddef>
#include <vector>

#include "sdk/core/models/QVOrphanEvent.h"

class QVEventManagerDelegate {
public:
    virtual ~QVEventManagerDelegate() = default;
    // The changes up to commitTransaction form one batch of list updates.
    virtual void beginTransaction() = 0;
    virtual void commitTransaction() = 0;
    // Every row replaced by `events`; scroll to `index`.
    virtual void show(const std::vector<QVOrphanEventPtr>& events, std::size_t index, bool animated) = 0;
    // The row at `index` now shows `event` (changed, or the confirmed copy of the same event).
    virtual void update(const QVOrphanEventPtr& event, std::size_t index) = 0;
    // The row at `index`, which showed the typing stub `replaced`, now shows `event`.
    virtual void replace(const QVOrphanEventPtr& event, std::size_t index, const QVOrphanEventPtr& replaced) = 0;
    virtual void insert(const QVOrphanEventPtr& event, std::size_t index) = 0;
    virtual void deleteAtIndex(std::size_t index) = 0;
    virtual void hideEmptyChatStub() = 0;
    virtual void showEmptyChatStub() = 0;
};

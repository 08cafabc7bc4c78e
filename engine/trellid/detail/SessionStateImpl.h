#pragma once

#include "engine/trellid/SessionState.h"

namespace nq::trellid {

// The state sessions hand out.
class SessionStateImpl : public SessionState {
public:
    explicit SessionStateImpl(int snapshots_processed) : SessionState(snapshots_processed) {}
};

}  // namespace nq::trellid

#pragma once
// Bounded waits for tests that talk to the reference service on loopback while the main queue
// runs in virtual time.
#include <chrono>
#include <functional>

#include "platform/dispatch/TestRunLoop.h"

namespace qvtest {

// Waits in real time, virtual time standing still, in short slices so that the condition is
// checked also when nothing reaches the main queue (waitUntil alone wakes only for main-queue work).
inline bool settle(dispatch::TestRunLoop& loop, const std::function<bool()>& done,
                   std::chrono::milliseconds slice = std::chrono::milliseconds(10),
                   std::chrono::seconds realLimit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    loop.setRealTimeout(slice);
    bool ok = false;
    while (!(ok = loop.waitUntil(done)) && std::chrono::steady_clock::now() < deadline) {
    }
    loop.setRealTimeout(std::chrono::seconds(10));
    return ok;
}

// Runs timers in virtual time (jumps of at most `maxVirtual`) and, in between, waits briefly in
// real time for what the peer does by itself.
inline bool drive(dispatch::TestRunLoop& loop, const std::function<bool()>& done,
                  std::chrono::seconds realLimit = std::chrono::seconds(30),
                  dispatch::Duration maxVirtual = std::chrono::hours(24)) {
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (loop.runUntil(done, maxVirtual)) return true;
        if (settle(loop, done, std::chrono::milliseconds(20), std::chrono::seconds(0))) return true;
    }
    return false;
}

}  // namespace qvtest

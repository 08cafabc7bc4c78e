#pragma once
// The main loop of a program without another event loop: drains the main queue on the calling
// thread, sleeping until work arrives. Timers need nothing from it: they fire through the clock.
#include "platform/dispatch/Clock.h"

#include <atomic>
#include <functional>

namespace dispatch {

class RunLoop {
public:
    static RunLoop& main();

    // Makes the calling thread the main thread and drains the main queue until stop().
    void run();
    // Drains until `done()` holds or `timeout` of real time passed; answers done().
    bool runUntil(const std::function<bool()>& done, Duration timeout);
    // From any thread (also from a main-queue block).
    void stop();

private:
    std::atomic<bool> stopped_{false};
};

}  // namespace dispatch

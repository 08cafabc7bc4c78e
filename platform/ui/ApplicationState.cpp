/*
 * Keeps the application state in one process-wide atomic and turns its changes into notifications.
 * The new state is stored before anything is posted, so an observer that calls applicationState()
 * doesn't get the old one.
 */
#include "platform/ui/ApplicationState.h"

#include "platform/foundation/NotificationCenter.h"

#include <atomic>

namespace ui {
namespace {
std::atomic<ApplicationState> g_state{ApplicationState::Active};
}  // namespace

ApplicationState applicationState() { return g_state.load(); }

void setApplicationState(ApplicationState state) {
    const auto previous = g_state.exchange(state);
    if (previous == state) return;
    auto& center = foundation::NotificationCenter::defaultCenter();
    // A move between Inactive and Background matches neither test and posts nothing.
    if (previous == ApplicationState::Active) center.post(kApplicationWillResignActiveNotification);
    if (state == ApplicationState::Active) center.post(kApplicationDidBecomeActiveNotification);
}

void postMemoryWarning() {
    foundation::NotificationCenter::defaultCenter().post(kApplicationDidReceiveMemoryWarningNotification);
}

}  // namespace ui

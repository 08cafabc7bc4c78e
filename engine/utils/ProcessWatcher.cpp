/*
 * Measures the time since the first start against a limit, through a replaceable clock.
 */
#include "engine/utils/ProcessWatcher.h"

#include <utility>

namespace nq::utils {

ProcessWatcher::ProcessWatcher(const ProcessWatcherSettings& settings)
    : ProcessWatcher(settings, [] { return std::chrono::steady_clock::now(); }) {}

ProcessWatcher::ProcessWatcher(const ProcessWatcherSettings& settings, Clock now)
    : settings_(settings), now_(std::move(now)) {}

void ProcessWatcher::Start() {
    if (started_) return;
    started_ = true;
    start_time_ = now_();
}

bool ProcessWatcher::MustFinish() const {
    if (!started_) return false;
    // Truncated to whole milliseconds and compared strictly: with a limit of 100, an elapsed 100.9
    // ms counts as 100 and continues, while 101 finishes.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now_() - start_time_).count();
    return elapsed > settings_.time_limit_ms;
}

}  // namespace nq::utils

#pragma once

#include <chrono>
#include <functional>
#include <map>

#include "engine/utils/ProcessWatcherSettings.h"

namespace nq::utils {

// Tells a session when its time limit has passed since the first Start().
class ProcessWatcher {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit ProcessWatcher(const ProcessWatcherSettings& settings);
    // `now` replaces the steady clock, for tests.
    ProcessWatcher(const ProcessWatcherSettings& settings, Clock now);
    virtual ~ProcessWatcher() = default;

    // Records the start time on the first call only.
    void Start();
    // True once the whole milliseconds elapsed since Start() exceed the time limit.
    bool MustFinish() const;

    bool IsStarted() const { return started_; }
    const ProcessWatcherSettings& Settings() const { return settings_; }

private:
    bool started_ = false;
    ProcessWatcherSettings settings_;
    std::chrono::steady_clock::time_point start_time_{};
    std::map<ProcessWatcherSettings::Counter, int> counters_;
    Clock now_;
};

}  // namespace nq::utils

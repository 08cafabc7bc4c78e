#pragma once

#include <cstdint>
#include <limits>
#include <map>

namespace nq::utils {

struct ProcessWatcherSettings {
    // Declared for counted limits; nothing fills or consults them yet.
    enum class Counter { Frames, Iterations };

    ProcessWatcherSettings() = default;
    ProcessWatcherSettings(const ProcessWatcherSettings&) = default;
    ProcessWatcherSettings& operator=(const ProcessWatcherSettings&) = default;

    // The largest value means no limit.
    std::int64_t time_limit_ms = std::numeric_limits<std::int64_t>::max();
    std::map<Counter, int> counter_limits;
};

}  // namespace nq::utils

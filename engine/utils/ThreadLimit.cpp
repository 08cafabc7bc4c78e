/*
 * Caps TBB's parallelism by holding a tbb::global_control, whose destruction lifts this limit
 * again.
 */
#include "engine/utils/ThreadLimit.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

namespace nq::utils {

struct ThreadLimit::Impl {
    explicit Impl(std::size_t threads) : control(tbb::global_control::max_allowed_parallelism, threads) {}
    tbb::global_control control;
};

// Zero becomes 1, since TBB does not accept a limit below one thread.
ThreadLimit::ThreadLimit(std::size_t threads) : impl_(std::make_unique<Impl>(threads > 0 ? threads : 1)) {}

ThreadLimit::~ThreadLimit() = default;

int ThreadLimit::DefaultConcurrency() { return tbb::info::default_concurrency(); }

}  // namespace nq::utils

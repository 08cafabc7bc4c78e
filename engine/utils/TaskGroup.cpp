#include "engine/utils/TaskGroup.h"

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <algorithm>

namespace nq::utils::parallel_internal {
namespace {

// Never more than the process-wide limit: TBB ignores a larger request and warns on the console.
// One slot is kept for the caller, which runs tasks while it waits.
int ArenaConcurrency(int maxConcurrency) {
    const auto limit = tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    const int allowed = static_cast<int>(std::min<std::size_t>(limit, 1u << 16));
    const int wanted = maxConcurrency >= 1 ? maxConcurrency : tbb::info::default_concurrency();
    return std::max(1, std::min(wanted, allowed));
}

}  // namespace

struct TbbParallelUtils::TaskGroup::Impl {
    explicit Impl(int maxConcurrency) : arena(ArenaConcurrency(maxConcurrency), 1) {}

    // Declared in this order so the group is destroyed before the arena terminates.
    tbb::task_arena arena;
    tbb::task_group group;
};

TbbParallelUtils::TaskGroup::TaskGroup(int maxConcurrency) : impl_(std::make_unique<Impl>(maxConcurrency)) {}

TbbParallelUtils::TaskGroup::~TaskGroup() {
    try {
        Wait();
    } catch (...) {
    }
    // Impl's members go in reverse order: the group first, then the arena, which terminates.
    impl_.reset();
}

void TbbParallelUtils::TaskGroup::RunErased(std::function<void()> task) {
    Impl& impl = *impl_;
    impl.arena.execute([&impl, &task] { impl.group.run(std::move(task)); });
}

void TbbParallelUtils::TaskGroup::Wait() {
    Impl& impl = *impl_;
    impl.arena.execute([&impl] { impl.group.wait(); });
}

}  // namespace nq::utils::parallel_internal

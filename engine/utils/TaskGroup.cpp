#include "engine/utils/TaskGroup.h"

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

namespace nq::utils::parallel_internal {

struct TbbParallelUtils::TaskGroup::Impl {
    explicit Impl(int maxConcurrency)
        : arena(maxConcurrency >= 1 ? maxConcurrency : int(tbb::task_arena::automatic), 0) {}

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

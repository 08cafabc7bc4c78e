/*
 * Runs loops and small groups of tasks on TBB, with the work wrapped in isolation so that a
 * waiting thread does not pick up unrelated tasks.
 */
#include "engine/utils/ParallelFor.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

namespace nq::utils {

void ParallelFor(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body,
                 Partition partition) {
    // TBB requires a grain of at least 1, so 0 is raised to it.
    const tbb::blocked_range<std::size_t> range(0, count, grain > 0 ? grain : 1);
    const auto chunk = [&body](const tbb::blocked_range<std::size_t>& r) { body(r.begin(), r.end()); };
    tbb::this_task_arena::isolate([&] {
        if (partition == Partition::Simple)
            tbb::parallel_for(range, chunk, tbb::simple_partitioner());
        else
            tbb::parallel_for(range, chunk);
    });
}

void RunTogether(std::size_t count, const std::function<void(std::size_t)>& task) {
    // Task 0 below runs unconditionally, so an empty set has to leave here.
    if (count == 0) return;
    tbb::this_task_arena::isolate([&] {
        tbb::task_group group;
        // The index is copied because the loop moves on before the task runs; `task` is
        // referenced, which holds because the group is waited for on both ways out.
        for (std::size_t i = 1; i < count; ++i) group.run([&task, i] { task(i); });
        try {
            task(0);
        } catch (...) {
            // The started tasks still refer to this frame: they finish before the exception leaves.
            group.wait();
            throw;
        }
        group.wait();
    });
}

}  // namespace nq::utils

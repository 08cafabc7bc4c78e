#pragma once
// Parallel loops of the engine in the caller's thread pool; the TBB types stay out of this header
// (as out of TaskGroup.h), so that any translation unit may use it.

#include <cstddef>
#include <functional>

namespace nq::utils {

// How ParallelFor cuts its range: Auto lets the scheduler take chunks of `grain` indices or more
// as the threads come free; Simple halves the range until no chunk is longer than `grain`.
enum class Partition { Auto, Simple };

// body(begin, end) over chunks covering [0, count), on the calling thread and the workers of its
// arena, isolated: a thread waiting for the chunks takes no outside task meanwhile. Returns when
// every chunk has run; rethrows the first exception a chunk threw.
void ParallelFor(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body,
                 Partition partition = Partition::Auto);

// f(i) for every i below count: on the calling thread alone when !parallel or count <= grain,
// else through ParallelFor. f writes only what belongs to i, so the results are those of the loop.
template <class F>
void ForEachIndex(std::size_t count, bool parallel, std::size_t grain, const F& f) {
    if (!parallel || count <= grain) {
        for (std::size_t i = 0; i < count; ++i) f(i);
        return;
    }
    ParallelFor(count, grain, [&f](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i != end; ++i) f(i);
    });
}

// task(i) for every i below count at once: 1 .. count - 1 started on the workers of the caller's
// arena, 0 run on the calling thread, isolated as ParallelFor is. Returns when all have finished;
// rethrows the first exception a task threw.
void RunTogether(std::size_t count, const std::function<void(std::size_t)>& task);

}  // namespace nq::utils

#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace nq::utils::parallel_internal {

struct TbbParallelUtils {
    // A task arena coupled with a task group: tasks are started and awaited inside the arena, so
    // their concurrency is the arena's and not the caller's global pool. The TBB types stay out of
    // this header so translation units that include Qt can use it.
    class TaskGroup {
    public:
        // maxConcurrency -1 (or any value below 1) lets TBB choose.
        explicit TaskGroup(int maxConcurrency = -1);
        // Waits for the running tasks; an exception a task threw and nobody awaited is swallowed here,
        // since it must never escape a destructor.
        ~TaskGroup();

        TaskGroup(const TaskGroup&) = delete;
        TaskGroup& operator=(const TaskGroup&) = delete;

        // Starts a copy of f as a task and returns at once.
        template <class F>
        void Run(const F& f) {
            RunErased(std::function<void()>(f));
        }

        // Returns when every task started since the last wait has finished; rethrows the first
        // exception a task threw (the tasks not started by then are cancelled). The group can run
        // tasks again afterwards.
        void Wait();

    private:
        void RunErased(std::function<void()> task);

        struct Impl;
        std::unique_ptr<Impl> impl_;
    };
};

}  // namespace nq::utils::parallel_internal

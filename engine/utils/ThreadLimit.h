#pragma once
// The number of threads the engine's parallel work may use, for benchmarks and tests.

#include <cstddef>
#include <memory>

namespace nq::utils {

// While it lives, parallel work of the whole process uses at most `threads` threads (the calling
// one included); of nested or overlapping limits the smallest holds.
class ThreadLimit {
public:
    explicit ThreadLimit(std::size_t threads);
    ~ThreadLimit();
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;

    // The threads parallel work uses without a limit: one per core the process may run on.
    static int DefaultConcurrency();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace nq::utils

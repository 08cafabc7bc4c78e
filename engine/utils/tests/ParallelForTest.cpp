// The parallel loops and the thread limit the engine runs its parallel work through.
#include "engine/utils/ParallelFor.h"
#include "engine/utils/ThreadLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using nq::utils::ForEachIndex;
using nq::utils::ParallelFor;
using nq::utils::Partition;
using nq::utils::RunTogether;
using nq::utils::ThreadLimit;

TEST(ParallelForTest, EveryIndexRunsOnceInChunksOfAtMostTheGrainWhenSimple) {
    struct Case {
        size_t count, grain;
        Partition partition;
    };
    for (const Case c : {Case{0, 4, Partition::Auto}, Case{1, 4, Partition::Auto}, Case{1000, 1, Partition::Auto},
                         Case{1000, 64, Partition::Auto}, Case{1000, 64, Partition::Simple},
                         Case{4097, 2048, Partition::Simple}, Case{10, 0, Partition::Simple}}) {
        std::vector<std::atomic<int>> runs(c.count);
        std::mutex mutex;
        std::vector<std::pair<size_t, size_t>> chunks;
        ParallelFor(c.count, c.grain, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) ++runs[i];
            std::lock_guard<std::mutex> lock(mutex);
            chunks.emplace_back(begin, end);
        });
        for (size_t i = 0; i < c.count; ++i) ASSERT_EQ(runs[i], 1) << c.count << "/" << c.grain << " index " << i;
        if (c.partition != Partition::Simple) continue;
        // Simple: no chunk longer than the grain (at least 1).
        const size_t grain = c.grain > 0 ? c.grain : 1;
        for (const auto& [begin, end] : chunks) EXPECT_LE(end - begin, grain) << begin << ".." << end;
    }
}

TEST(ParallelForTest, ForEachIndexGivesTheLoopsResultsWithAndWithoutThreads) {
    for (const bool parallel : {false, true}) {
        std::vector<size_t> squares(5000, 0);
        ForEachIndex(squares.size(), parallel, 32, [&](size_t i) { squares[i] = i * i; });
        for (size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i) << parallel;
    }
    // Under the grain nothing leaves the calling thread.
    const std::thread::id caller = std::this_thread::get_id();
    ForEachIndex(8, true, 32, [&](size_t) { EXPECT_EQ(std::this_thread::get_id(), caller); });
}

TEST(ParallelForTest, RunTogetherRunsTaskZeroOnTheCallerAndEveryTaskOnce) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::atomic<int>> runs(8);
    std::thread::id first;
    RunTogether(runs.size(), [&](size_t i) {
        if (i == 0) first = std::this_thread::get_id();
        ++runs[i];
    });
    EXPECT_EQ(first, caller);
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << i;
    RunTogether(0, [](size_t) { FAIL() << "no task to run"; });
}

TEST(ParallelForTest, ExceptionsReachTheCallerAfterEveryStartedTaskFinished) {
    for (const size_t thrower : {size_t{0}, size_t{3}}) {
        std::atomic<int> finished{0};
        EXPECT_THROW(RunTogether(6,
                                 [&](size_t i) {
                                     if (i == thrower) throw std::runtime_error("task failed");
                                     ++finished;
                                 }),
                     std::runtime_error)
            << thrower;
        // The tasks that ran are done by now: none touches `finished` after the call.
        const int seen = finished;
        EXPECT_LE(seen, 5);
        EXPECT_EQ(finished, seen);
    }
    EXPECT_THROW(ParallelFor(100, 1,
                             [](size_t begin, size_t) {
                                 if (begin == 50) throw std::logic_error("chunk failed");
                             }),
                 std::logic_error);
}

TEST(ParallelForTest, AThreadLimitOfOneKeepsTheWorkOnTheCallingThread) {
    EXPECT_GE(ThreadLimit::DefaultConcurrency(), 1);
    const ThreadLimit one(1);
    const std::thread::id caller = std::this_thread::get_id();
    std::set<std::thread::id> threads;
    std::mutex mutex;
    ParallelFor(10000, 1, [&](size_t, size_t) {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    RunTogether(4, [&](size_t) {
        std::lock_guard<std::mutex> lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_EQ(threads, std::set<std::thread::id>{caller});
}

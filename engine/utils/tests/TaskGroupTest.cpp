#include "engine/utils/TaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using nq::utils::parallel_internal::TbbParallelUtils;

TEST(TaskGroupTest, NeverUsedGroupWaitsAtOnceAndIsDestroyedQuietly) {
    for (int concurrency : {1, -1}) {
        EXPECT_NO_THROW({ TbbParallelUtils::TaskGroup group(concurrency); }) << concurrency;
        EXPECT_NO_THROW({
            TbbParallelUtils::TaskGroup group(concurrency);
            group.Wait();
            group.Wait();
        }) << concurrency;
    }
}

TEST(TaskGroupTest, WaitReturnsAfterEveryTaskOfTheBatch) {
    for (int concurrency : {1, 2, 8, -1}) {
        TbbParallelUtils::TaskGroup group(concurrency);
        std::vector<int> slots(64, 0);
        for (int batch = 0; batch < 2; ++batch) {
            for (int i = 0; i < 32; ++i) {
                const int index = batch * 32 + i;
                group.Run([&slots, index] { slots[index] = index + 1; });
            }
            group.Wait();
            for (int i = 0; i < (batch + 1) * 32; ++i) ASSERT_EQ(slots[i], i + 1) << "concurrency " << concurrency;
        }
    }
}

TEST(TaskGroupTest, TaskExceptionIsRethrownByWaitAndGroupIsReusable) {
    TbbParallelUtils::TaskGroup group(2);
    group.Run([] { throw std::runtime_error("scan failed"); });
    try {
        group.Wait();
        FAIL() << "Wait did not rethrow";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "scan failed");
    }
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i) group.Run([&ran] { ++ran; });
    group.Wait();
    EXPECT_EQ(ran.load(), 4);
}

TEST(TaskGroupTest, DestructorSwallowsAnUnawaitedException) {
    std::atomic<bool> ran{false};
    {
        TbbParallelUtils::TaskGroup group(-1);
        group.Run([&ran] {
            ran = true;
            throw std::logic_error("nobody waits");
        });
    }
    EXPECT_TRUE(ran.load());
}

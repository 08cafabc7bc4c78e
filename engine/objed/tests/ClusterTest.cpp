// Clustering window hits and absorbing included detections.

#include <gtest/gtest.h>

#include "engine/objed/Cluster.h"

namespace objed {
namespace {

using C = Cluster<int>;

// Plain arrays compare and print in gtest without needing operators on Cluster. The order is kept,
// so the tests also pin the order of the results.
std::vector<std::array<int, 5>> flat(const std::vector<C>& v) {
    std::vector<std::array<int, 5>> out;
    for (const auto& c : v) out.push_back({c.x, c.y, c.width, c.height, c.count});
    return out;
}

// 70000 hits at x = 40000 sum to 2.8e9, beyond int: the running sums must not overflow.
TEST(Cluster, ManyHitsFarOutAverageWithoutOverflow) {
    const std::vector<Rect<int>> windows(70000, Rect<int>(40000, 30000, 100, 100));
    EXPECT_EQ(flat(cluster<int>(windows, 0.5)), (std::vector<std::array<int, 5>>{{40000, 30000, 100, 100, 70000}}));
}

TEST(Cluster, GreedyNewestFirstWithTruncatedAverages) {
    struct Case {
        const char* name;
        std::vector<Rect<int>> windows;
        double overlap;
        std::vector<std::array<int, 5>> expected;
    };
    // Windows at x = 0 and 2 share 8 x 10 = 80 of 100 pixels, and the share must exceed overlap x
    // 100, so 0.8 keeps them apart. Left and right edges are averaged separately: for the older
    // cluster (0 + 1) / 2 gives 0 and (10 + 11) / 2 gives 10, hence width 10.
    const Case cases[] = {
        {"80 > 50 joins", {{0, 0, 10, 10}, {2, 0, 10, 10}}, 0.5, {{1, 0, 10, 10, 2}}},
        {"80 not > 80", {{0, 0, 10, 10}, {2, 0, 10, 10}}, 0.8, {{0, 0, 10, 10, 1}, {2, 0, 10, 10, 1}}},
        {"overlap 1 keeps identical apart",
         {{0, 0, 10, 10}, {0, 0, 10, 10}},
         1.0,
         {{0, 0, 10, 10, 1}, {0, 0, 10, 10, 1}}},
        {"joins an older cluster",
         {{0, 0, 10, 10}, {100, 0, 10, 10}, {1, 0, 10, 10}},
         0.5,
         {{0, 0, 10, 10, 2}, {100, 0, 10, 10, 1}}},
        {"truncates toward zero",
         {{-3, 0, 10, 10}, {-2, 0, 10, 10}},
         0.5,
         {{-2, 0, 9, 10, 2}}},  // right edges 15 / 2 = 7
        {"empty", {}, 0.5, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(flat(cluster<int>(c.windows, c.overlap)), c.expected) << c.name;

    // Clusters weigh their counts: 3 x (0..10) and 1 x (4..14) average to 1.
    const std::vector<C> weighted{{0, 0, 10, 10, 3}, {4, 0, 10, 10, 1}};
    // The shared 60 pixels exceed 50. The right edge is (3 x 10 + 14) / 4 = 11, so the width stays
    // 10.
    EXPECT_EQ(flat(cluster<int>(weighted, 0.5)), (std::vector<std::array<int, 5>>{{1, 0, 10, 10, 4}}));
    EXPECT_EQ(flat(cluster<int>(weighted, 1.0)), flat(weighted));
}

TEST(MergeIncluded, AbsorbsContainedClustersLargestFirst) {
    struct Case {
        const char* name;
        std::vector<C> input;
        std::vector<std::array<int, 5>> expected;
    };
    // The container keeps its rectangle and adds the count of what it absorbs. A window at 81 with
    // width 20 ends at 101, one past the border, and stays separate. A cluster inside two others
    // is added to both, 1 + 4 and 2 + 4, so the total count can grow.
    const Case cases[] = {
        {"inside", {{10, 10, 20, 20, 2}, {0, 0, 100, 100, 3}}, {{0, 0, 100, 100, 5}}},
        {"touching the border from inside", {{0, 0, 20, 20, 1}, {0, 0, 100, 100, 1}}, {{0, 0, 100, 100, 2}}},
        {"sticking out by a pixel",
         {{81, 0, 20, 20, 1}, {0, 0, 100, 100, 1}},
         {{0, 0, 100, 100, 1}, {81, 0, 20, 20, 1}}},
        {"inside two overlapping",
         {{0, 0, 50, 50, 1}, {20, 0, 50, 50, 2}, {25, 10, 10, 10, 4}},
         {{0, 0, 50, 50, 5}, {20, 0, 50, 50, 6}}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(flat(mergeIncluded<int>(c.input)), c.expected) << c.name;
}

}  // namespace
}  // namespace objed

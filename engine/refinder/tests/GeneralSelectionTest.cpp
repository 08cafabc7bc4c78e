// The general overload on hand-made line families and edge profiles.
#include "engine/refinder/detail/Selector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <random>
#include <stdexcept>
#include <vector>

namespace nq::refinder {
namespace {

using Profiles = std::vector<std::vector<std::vector<uint8_t>>>;

Line Horizontal(double y) { return {0, 1, y, 1}; }
Line Vertical(double x) { return {1, 0, x, 1}; }

// A frontal 160 x 100 rectangle (ratio 1.6) at (80, 70) on a 320 x 240 image, its sides
// bright exactly between the corners.
struct Scene {
    nq::size2<int> size{320, 240};
    std::vector<std::vector<Line>> lines{{Horizontal(70), Horizontal(170)}, {Vertical(80), Vertical(240)}};
    Profiles scores;
    Scene() {
        scores.resize(2);
        for (int k = 0; k < 2; ++k) {
            std::vector<uint8_t> row(320, 0), column(240, 0);
            for (int x = 80; x <= 240; ++x) row[x] = 255;
            for (int y = 70; y <= 170; ++y) column[y] = 255;
            scores[0].push_back(row);
            scores[1].push_back(column);
        }
    }
};

TEST(GeneralSelection, ParallelScoringGivesTheSequentialCandidatesInOrder) {
    // Many slightly tilted lines with bright stretches between random ends: enough corners for
    // the pairs to be scored in blocks, and equal scores among the candidates.
    std::mt19937 rng(3);
    size_t total = 0;
    for (int trial = 0; trial < 6; ++trial) {
        const nq::size2<int> size{320, 240};
        std::vector<std::vector<Line>> lines(2);
        Profiles scores(2);
        for (int o = 0; o < 2; ++o) {
            const int count = o == 0 ? 12 : 9;
            const int len = o == 0 ? size.width : size.height;
            for (int k = 0; k < count; ++k) {
                const double pos = 10 + double(rng() % (o == 0 ? 220 : 300));
                const double tilt = (int(rng() % 5) - 2) * 0.01;
                lines[o].push_back(o == 0 ? Line{tilt, 1, pos, 1} : Line{1, tilt, pos, 1});
                std::vector<uint8_t> profile(size_t(len), 0);
                const int a = int(rng() % len), b = int(rng() % len);
                for (int t = std::min(a, b); t <= std::max(a, b); ++t) profile[t] = rng() % 8 ? 255 : 0;
                scores[o].push_back(profile);
            }
        }
        SelectorSettings settings;
        const std::vector<QuadVariant> one = Selector(settings, false).Process(lines, scores, size, 1.0);
        const std::vector<QuadVariant> many = Selector(settings, true).Process(lines, scores, size, 1.0);
        ASSERT_EQ(one.size(), many.size()) << trial;
        for (size_t k = 0; k < one.size(); ++k) {
            EXPECT_EQ(one[k].score, many[k].score) << trial << " #" << k;
            EXPECT_EQ(one[k].ratio, many[k].ratio) << trial << " #" << k;
            for (int c = 0; c < 4; ++c) EXPECT_EQ(one[k].quad[c], many[k].quad[c]) << trial << " #" << k;
        }
        total += one.size();
    }
    EXPECT_GT(total, 0u);  // the scenes do produce candidates
}

TEST(GeneralSelection, SupportedCardShapedRectangleIsTheOneCandidate) {
    Scene s;
    SelectorSettings settings;
    const std::vector<QuadVariant> v = Selector(settings).Process(s.lines, s.scores, s.size, 2.0);
    ASSERT_EQ(v.size(), 1u);
    // The four sides fully bright (spans 160, 100, 160, 100), no gaps; the overshoot windows
    // before the top-left, bottom-left and top-right corners hold the corner index itself.
    EXPECT_DOUBLE_EQ(v[0].score, 2.0 * (160 + 100) * 255 - 4 * 255);
    EXPECT_NEAR(v[0].ratio, 1.6, 1e-12);
    EXPECT_EQ(v[0].cosangle, 0);
    EXPECT_EQ(v[0].quad[0], (nq::pnt2<double>(80, 70)));
    EXPECT_EQ(v[0].quad[2], (nq::pnt2<double>(240, 170)));

    settings.perspective_cosangle_delta = 1e-6;  // right angles pass a tight check
    EXPECT_EQ(Selector(settings).Process(s.lines, s.scores, s.size, 2.0).size(), 1u);
}

TEST(GeneralSelection, RejectsWhatTheProfilesOrShapeDoNotSupport) {
    struct Case {
        const char* name;
        void (*change)(Scene&);
    };
    const Case cases[] = {
        {"top edge runs on past the corner",
         [](Scene& s) {
             for (int x = 241; x < 252; ++x) s.scores[0][0][x] = 255;
         }},
        {"right side mostly a gap",
         [](Scene& s) {
             for (int y = 71; y < 170; ++y) s.scores[1][1][y] = 0;
         }},
        {"square, not card-shaped",
         [](Scene& s) {
             s.lines[0][1] = Horizontal(230);
             for (int y = 70; y < 240; ++y) s.scores[1][0][y] = s.scores[1][1][y] = 255;
         }},
        {"too little edge",
         [](Scene& s) {
             for (auto& f : s.scores)
                 for (auto& p : f)
                     for (auto& v : p) v = v ? 4 : 0;
         }},
    };
    for (const Case& c : cases) {
        Scene s;
        c.change(s);
        EXPECT_TRUE(Selector(SelectorSettings{}).Process(s.lines, s.scores, s.size, 1.0).empty()) << c.name;
    }
}

TEST(GeneralSelection, ASideWithGapsOnNineTenthsOfItsSpanIsTheLimit) {
    // The top side spans the 160 indices 81..240; gaps on 144 of them (0.9) keep the candidate,
    // one more gap drops it.
    for (const auto& [gaps, kept] : {std::pair{144, true}, std::pair{145, false}}) {
        Scene s;
        for (int x = 81; x < 81 + gaps; ++x) s.scores[0][0][x] = 0;
        EXPECT_EQ(Selector(SelectorSettings{}).Process(s.lines, s.scores, s.size, 1.0).size(), kept ? 1u : 0u)
            << gaps << " gaps";
    }
}

TEST(GeneralSelection, SmallQuadranglesArePenalisedByTheirShareOfTheImage) {
    Scene s;
    s.size = {640, 480};  // the same rectangle now covers 5.2 % of the image
    for (auto& f : s.scores)
        for (auto& p : f) p.resize(f.data() == s.scores[0].data() ? 640 : 480, 0);
    const std::vector<QuadVariant> v = Selector(SelectorSettings{}).Process(s.lines, s.scores, s.size, 1.0);
    ASSERT_EQ(v.size(), 1u);
    const double k = 2.0 * 640 * 480 / (2.0 * 160 * 100);
    EXPECT_NEAR(v[0].score, (2.0 * 260 * 255 - 4 * 255) * (1 - k / 100), 1e-6);
}

TEST(GeneralSelection, UnusableInputThrowsAPlainException) {
    const auto throws_plain = [](const std::vector<std::vector<Line>>& lines, const Profiles& scores) {
        try {
            Selector(SelectorSettings{}).Process(lines, scores, {320, 240}, 1.0);
        } catch (const std::invalid_argument&) {
            return false;  // the overload replaces every failure by a plain exception
        } catch (const std::exception&) {
            return true;
        }
        return false;
    };
    Scene s;
    EXPECT_TRUE(throws_plain({s.lines[0]}, {s.scores[0]})) << "one family";
    Profiles short_profiles = s.scores;
    short_profiles[0][1].resize(100);
    EXPECT_TRUE(throws_plain(s.lines, short_profiles)) << "profile shorter than the image";
    Profiles missing = s.scores;
    missing[1].pop_back();
    EXPECT_TRUE(throws_plain(s.lines, missing)) << "line without a profile";
}

TEST(ScoreTables, RunningSumsAndGapsOfTheBinarisedProfile) {
    const Profiles scores{{{10, 200, 0, 220, 0, 0}, {7, 7, 7}}};
    std::vector<std::vector<std::vector<int64_t>>> sums;
    std::vector<std::vector<std::vector<int32_t>>> zeros;
    ComputeScores(scores, sums, zeros);
    EXPECT_EQ(sums[0][0], (std::vector<int64_t>{10, 210, 210, 430, 430, 430}));
    EXPECT_EQ(zeros[0][0], (std::vector<int32_t>{1, 1, 2, 2, 3, 4}));
    EXPECT_EQ(zeros[0][1], (std::vector<int32_t>{0, 0, 0}));  // a constant profile has no gaps
    EXPECT_THROW(ComputeScores(Profiles{{{}}}, sums, zeros), std::runtime_error);
}

}  // namespace
}  // namespace nq::refinder

namespace nq::refinder {
namespace {

TEST(PairGathering, FourAtATimeGivesThePlainWalksEntries) {
    // Rows of 0 to 10 corners (the four-wide body and every tail), coordinates on both sides of
    // the top-left corner and on it, NaN, overshoot sums on both sides of the limit, and bit sets
    // that drop some corners.
    const double nan = std::nan("");
    const double xs[] = {5, 10.5, 11, nan, 10.5, 12, 9, 20, 11, 10};
    const double ys[] = {8, 21, 21, 25, nan, 30, 25, 20.000001, 40, 30};
    const int64_t over[] = {0, 1000, 1, 300, 0, 99, 700, 0, 1100, 0};
    const int64_t bottom_right[] = {0, 100, 0, 400, 0, 1, 0, 1099, 0, 0};
    for (const uint64_t usable : {~uint64_t{0}, uint64_t{0}, uint64_t{0x2a5}}) {
        for (size_t n = 0; n <= 10; ++n) {
            for (const int64_t bottom_left : {int64_t{0}, int64_t{1}, int64_t{400}}) {
                std::vector<uint32_t> plain(n + 5, 7), wide(n + 5, 7);
                const size_t a = GatherPairs(xs, ys, over, bottom_right, bottom_left, &usable, n, 10, 20, 1100, 64,
                                             plain.data(), 1, false);
                const size_t b = GatherPairs(xs, ys, over, bottom_right, bottom_left, &usable, n, 10, 20, 1100, 64,
                                             wide.data(), 1, true);
                ASSERT_EQ(a, b) << n << " " << bottom_left << " " << usable;
                for (size_t k = 0; k < a; ++k) EXPECT_EQ(plain[k], wide[k]) << n << " " << bottom_left << " #" << k;
                EXPECT_EQ(wide[0], 7u);  // entries before `count` are kept
            }
        }
    }
    // The whole row from corner (10, 20): strictly right of and below it, the sum at most the
    // limit; then without corners 2 and 7.
    const uint64_t all = ~uint64_t{0}, some = ~uint64_t{0x84};
    std::vector<uint32_t> pass(16);
    size_t count = GatherPairs(xs, ys, over, bottom_right, 0, &all, 10, 10, 20, 1100, 64, pass.data(), 0);
    EXPECT_EQ(std::vector<uint32_t>(pass.begin(), pass.begin() + long(count)),
              (std::vector<uint32_t>{65, 66, 69, 71, 72}));
    count = GatherPairs(xs, ys, over, bottom_right, 0, &some, 10, 10, 20, 1100, 64, pass.data(), 0);
    EXPECT_EQ(std::vector<uint32_t>(pass.begin(), pass.begin() + long(count)), (std::vector<uint32_t>{65, 69, 72}));
}

}  // namespace
}  // namespace nq::refinder

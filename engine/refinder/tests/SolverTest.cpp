// The solver's scaling, form matching, merging and failure paths, with the side search
// replaced where a test needs chosen lines or a failing side.
#include "engine/refinder/Solver.h"
#include "engine/refinder/detail/SolverDetail.h"
#include "engine/refinder/tests/TestImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>
#include <tuple>

namespace nq::refinder {
namespace {

using testing::TestImage;

Configuration OneForm(int64_t variants, bool parallel) {
    Configuration cfg;
    cfg.variants_per_result = variants;
    cfg.multithreading_enabled = parallel;
    cfg.selector.expected_sizes_ = {{86, 54}};
    cfg.forms = {{{0, 0, 0.2, 0.2}, {0.8, 0, 0.2, 0.2}, {0.8, 0.8, 0.2, 0.2}, {0, 0.8, 0.2, 0.2}}};
    return cfg;
}

// A side search that hands out one chosen line per side (scaled-image pixels) and
// records what it was asked; `fail` makes one side of one form fail.
struct FakeSearch {
    double top = 50.2, right = 450, bottom = 250, left = 100.4;
    int fail_form = -1, fail_side = -1, status = -7;
    std::vector<nq::rect2<int>> regions;
    std::vector<double> gaps;
    int image_width = 0, image_height = 0;
    std::mutex mutex;  // the sides may run on several threads
    detail::SideSearch fn() {
        return [this](int form, int side, const MinImg* image, nq::rect2<int> region, const LineFinderSettings&,
                      LineData& data, bool vertical, double gap) {
            if (form == fail_form && side == fail_side) return status;
            if (form == 0) {
                const std::lock_guard lock(mutex);
                regions.push_back(region);
                gaps.push_back(gap);
                image_width = image->width;
                image_height = image->height;
            }
            const double at[4] = {top, right, bottom, left};
            data.lines = {vertical ? Line{1, 0, at[side], 0.5} : Line{0, 1, at[side], 0.5}};
            return 0;
        };
    }
};

TEST(Solver, UnusableFramesOrScaleGiveAStatusAndNoOutput) {
    TestImage frame(64, 48, 3, 100);
    const MinImg empty;
    struct Case {
        const char* name;
        const MinImg* frame;
        uint16_t width;
    };
    const Case cases[] = {{"empty frame", &empty, 320}, {"zero scaled width", frame.get(), 0}};
    for (const Case& c : cases) {
        Configuration cfg = OneForm(2, false);
        cfg.scaled_image_width = c.width;
        Solver solver;
        solver.Configure(cfg);
        std::vector<ResultVariant> results(1);
        std::vector<std::vector<Line>> lines(1);
        EXPECT_LT(solver.Solve(results, lines, *c.frame), 0) << c.name;
        EXPECT_TRUE(results.empty()) << c.name;
        EXPECT_TRUE(lines.empty()) << c.name;
    }
}

TEST(Solver, DefaultConfigurationFindsNoOutlineButKeepsTheLineLists) {
    TestImage frame(200, 120, 3,
                    [](int x, int y) { return uint8_t(x > 50 && x < 150 && y > 30 && y < 90 ? 220 : 30); });
    std::vector<ResultVariant> results;
    std::vector<std::vector<Line>> lines;
    EXPECT_EQ(Solver().Solve(results, lines, *frame.get()), 0);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(lines.size(), 2u);
}

TEST(Solver, WorkedExample1280x720_PlacesScaleAndCornerMapping) {
    TestImage frame(1280, 720, 1, 90);
    for (const bool parallel : {false, true}) {
        FakeSearch search;
        std::vector<ResultVariant> results;
        std::vector<std::vector<Line>> lines;
        ASSERT_EQ(detail::Solve(OneForm(3, parallel), results, lines, *frame.get(), search.fn()), 0);
        EXPECT_EQ(search.image_width, 569);
        EXPECT_EQ(search.image_height, 320);
        std::sort(search.regions.begin(), search.regions.end(),
                  [](auto& a, auto& b) { return std::tie(a.x, a.y, a.width) < std::tie(b.x, b.y, b.width); });
        const std::vector<nq::rect2<int>> expected_regions{
            {0, 0, 156, 320}, {0, 0, 569, 64}, {0, 256, 569, 64}, {413, 0, 156, 320}};
        EXPECT_EQ(search.regions, expected_regions) << parallel;
        for (double g : search.gaps) EXPECT_DOUBLE_EQ(g, 0.1);

        ASSERT_EQ(results.size(), 1u);
        const double scale = 2.249560632688928;
        EXPECT_EQ(results[0].quad[0], (nq::pnt2<double>(226, std::round(50.2 * scale))));
        EXPECT_EQ(results[0].quad[2], (nq::pnt2<double>(std::round(450 * scale), std::round(250 * scale))));
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_NEAR(lines[3][0].c, 100.4 * scale, 1e-9);  // the left side, mapped for x
        EXPECT_NEAR(lines[0][0].c, 50.2 * scale, 1e-9);   // and the top side for y
        // Blank edge images: score = mean weight; threshold 0.05 / 0.2 = 0.25.
        EXPECT_EQ(results[0].accepted, results[0].score > 0.25);
    }
    const std::vector<nq::rect2<int>> places = detail::PinPlaces({{0.8, 0.0, 0.2, 0.2}}, 569, 320);
    EXPECT_EQ(places[0], (nq::rect2<int>(413, 0, 156, 64)));
    EXPECT_EQ(detail::PinPlaces({{1.5, 1.5, 0.2, 0.2}}, 569, 320)[0], (nq::rect2<int>()));
}

TEST(Solver, FailedSideKeepsEarlierFormsOnlyAndParallelFailureThrowsTheCallText) {
    TestImage frame(640, 360, 1, 90);
    Configuration cfg = OneForm(2, false);
    cfg.forms.push_back(cfg.forms[0]);
    FakeSearch search;
    search.fail_form = 1;
    search.fail_side = 2;
    std::vector<ResultVariant> results;
    std::vector<std::vector<Line>> lines;
    EXPECT_EQ(detail::Solve(cfg, results, lines, *frame.get(), search.fn()), -7);
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(lines.size(), 4u);

    cfg.multithreading_enabled = true;
    try {
        detail::Solve(cfg, results, lines, *frame.get(), search.fn());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Call of [FindLinesInRect( &image, line_places[i], cfg.line_finder(), line_datas[i], i % 2 == 1, "
                  "side_gaps[i])] from [auto nq::refinder::MatchForm(std::vector<ResultVariant> &, "
                  "std::vector<std::vector<Line> > &, const MinImg &, const std::vector<MinRect2d> &, const "
                  "nq::refinder::Configuration &)::(anonymous class)::operator()(const tbb::blocked_range<size_t> &) "
                  "const:212] failed with error BAD_STATE");
    }
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(lines.size(), 4u);
}

TEST(Solver, FormsMergeBestFirstAndZeroVariantsKeepLines) {
    TestImage frame(640, 360, 1, 90);
    Configuration cfg = OneForm(2, false);
    cfg.forms.push_back(cfg.forms[0]);
    cfg.forms[1][0].width = 0.4;  // a wider pin: a lower acceptance threshold for form 1
    FakeSearch search;
    std::vector<ResultVariant> results;
    std::vector<std::vector<Line>> lines;
    ASSERT_EQ(detail::Solve(cfg, results, lines, *frame.get(), search.fn()), 0);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(lines.size(), 8u);
    EXPECT_EQ(results[0].score, results[1].score);
    EXPECT_LE(results[0].accepted, results[1].accepted);  // equal scores: form 0 first

    cfg.variants_per_result = 0;
    ASSERT_EQ(detail::Solve(cfg, results, lines, *frame.get(), search.fn()), 0);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(lines.size(), 8u);

    cfg.forms[0].resize(3);  // a form without its four corner pins cannot be matched
    EXPECT_LT(detail::Solve(cfg, results, lines, *frame.get(), search.fn()), 0);
}

// A card search's configuration, as the shipped bundles give it.
Configuration CardSearch() {
    Configuration cfg;
    cfg.variants_per_result = 3;
    cfg.scaled_image_width = 320;
    cfg.line_detection.gradient_threshold = 2;
    cfg.line_detection.use_components = true;
    cfg.line_detection.lines_count = 16;
    cfg.selector.focal_length = 0.9;
    cfg.selector.ratio_threshold = 0.1;
    cfg.selector.perspective_cosangle_delta = 0.2;
    cfg.selector.expected_sizes_ = {{86, 54}};
    return cfg;
}

// Over the upper two thirds of the frame twelve bright bars give 24 long near-vertical edges, more
// than the 16 lines a family keeps, so a small card below them has no near-vertical sides among
// the lines of the whole height; taken per third of the height, its band has them.
TEST(Solver, CardSearch_SmallCardBelowLongEdges_FoundByThirdsOfTheHeight) {
    const int left = 60, top = 222, right = 180, bottom = 298;  // 120 x 76: the card's ratio
    TestImage frame(569, 320, 3, [&](int x, int y) {
        if (x >= left && x < right && y >= top && y < bottom) return uint8_t(225);
        if (y < 200 && x >= 300 && (x - 300) % 22 < 4) return uint8_t(200);
        return uint8_t(70);
    });
    for (const bool parallel : {false, true}) {
        Configuration cfg = CardSearch();
        cfg.multithreading_enabled = parallel;
        Solver solver;
        solver.Configure(cfg);
        std::vector<ResultVariant> results;
        std::vector<std::vector<Line>> lines;
        ASSERT_EQ(solver.Solve(results, lines, *frame.get()), 0);
        ASSERT_FALSE(results.empty()) << parallel;
        const double xs[4] = {left - 0.5, right - 0.5, right - 0.5, left - 0.5};
        const double ys[4] = {top - 0.5, top - 0.5, bottom - 0.5, bottom - 0.5};
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(results[0].quad[k].x, xs[k], 2) << k;
            EXPECT_NEAR(results[0].quad[k].y, ys[k], 2) << k;
        }
        // The lines handed out are those the outline came from.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_GT(lines[1].size(), 16u);
    }
}

TEST(RescaleLines, UnitNormalsKeepTheirDirectionAndScaleTheirOffset) {
    const std::vector<std::vector<Line>> in{{{0.6, 0.8, 10, 3}}, {}};
    const auto out = RescaleLines(in, 2.5);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0][0].a, 0.6, 1e-12);
    EXPECT_NEAR(out[0][0].b, 0.8, 1e-12);
    EXPECT_NEAR(out[0][0].c, 25, 1e-12);
    EXPECT_EQ(out[0][0].weight, 3);
    EXPECT_TRUE(out[1].empty());
}

}  // namespace
}  // namespace nq::refinder

// The line searches on synthetic camera frames: every true side of the card is found as
// a line within 1 pixel and 1 degree of the scaled frame, by the whole-frame search and
// by the strip search in a band around the side; the card search finds motion-blurred cards.
#include "engine/refinder/Solver.h"
#include "engine/refinder/detail/LineFinder.h"
#include "engine/refinder/detail/OwnedImage.h"
#include "platform/framegen/FrameGenerator.h"
#include "platform/framegen/FrameSequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <utility>

namespace nq::refinder {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct Edge {
    nq::pnt2<double> p, q;
};

struct Match {
    double distance = 1e9;  // mean over the compared part of the side
    double angle_deg = 1e9;
};

// Compares a line with the part of a side inside [from, to) along the search's slicing
// axis (x for near-horizontal sides, y for near-vertical ones, whose search runs on the
// transpose). The edge filter puts the boundary between rows y - 1 and y on row y, so
// the side is taken half a pixel further along the search's normal axis.
Match Compare(const Line& line, const Edge& e, bool vertical, double from, double to) {
    const double ex = e.q.x - e.p.x, ey = e.q.y - e.p.y;
    const double len = std::hypot(ex, ey);
    Match m;
    double sum = 0;
    int samples = 0;
    for (double t = 0; t <= len; t += 0.5) {
        const double x = e.p.x + ex * t / len + (vertical ? 0.5 : 0.0);
        const double y = e.p.y + ey * t / len + (vertical ? 0.0 : 0.5);
        if ((vertical ? y : x) < from || (vertical ? y : x) >= to) continue;
        sum += std::abs(line.a * x + line.b * y - line.c);
        ++samples;
    }
    if (samples < 20) return m;  // less than 10 pixels of the side there
    m.distance = sum / samples;
    // The line runs along (-b, a); the angle between undirected lines.
    const double cosang = std::abs(-line.b * ex + line.a * ey) / len;
    m.angle_deg = std::acos(std::min(1.0, cosang)) * 180 / kPi;
    return m;
}

struct ScaledFrame {
    framegen::Frame frame;
    detail::OwnedImage scaled;
    int width = 0, height = 320;
    // A ground-truth corner in scaled pixels (pixel-centre convention in both).
    nq::pnt2<double> corner(int i) const {
        const framegen::Point& p = frame.corners[i % 4];
        return {(p.x + 0.5) * width / frame.width - 0.5, (p.y + 0.5) * height / frame.height - 0.5};
    }
};

// A frame of the seed, scaled as the solver does: the shorter side to 320 by area averaging.
void MakeFrame(uint64_t seed, ScaledFrame& out) {
    framegen::FrameParams params;
    params.width = seed % 2 ? 1280 : 1920;
    params.height = seed % 2 ? 720 : 1080;
    params.format = seed % 3 ? framegen::PixelFormat::RGB : framegen::PixelFormat::BGRA;
    params.tilt_max_deg = 25;
    params.coverage_min = 0.4;
    params.coverage_max = 0.8;
    // Card sides within about 30 degrees of an axis: a side near 45 degrees lies at the
    // border of both searches.
    params.roll_min_deg = -20 + 90.0 * (seed % 4);
    params.roll_max_deg = 20 + 90.0 * (seed % 4);
    if (seed > 8) {  // a camera's usual softness, grain and compression
        params.degradation.gaussian_sigma = 1.0;
        params.degradation.noise_sigma = 3;
        params.degradation.jpeg_quality = 80;
    }
    out.frame = framegen::generate(seed, params);
    MinImg full;
    ASSERT_EQ(WrapSolidBufferWithMinImage(&full, out.frame.pixels.data(), out.frame.width, out.frame.height,
                                          out.frame.channels, TYP_UINT8),
              0);
    out.width = detail::RoundHalfAway(out.frame.width / (out.frame.height / 320.0));
    ASSERT_EQ(CloneResizedMinImagePrototype(out.scaled.get(), &full, out.width, out.height), 0);
    ASSERT_EQ(ScaleImage(out.scaled.get(), &full, QO_PIXEL), 0);
}

TEST(WholeFrameSearchOnGeneratedFrames, FindsEveryCardSideWithinOnePixelAndOneDegree) {
    const LineFinder finder{LineFinderSettings{10, true, 8}, 0.0};
    int checked = 0;
    std::ostringstream misses;
    for (uint64_t seed = 1; seed <= 16; ++seed) {
        ScaledFrame f;
        MakeFrame(seed, f);
        if (HasFatalFailure()) return;
        const int sw = f.width, sh = f.height;

        std::vector<Line> horizontal, vertical;
        std::vector<std::vector<uint8_t>> scores;
        ASSERT_EQ(finder.FindLines(f.scaled.get(), horizontal, scores, false), 0);
        ASSERT_EQ(finder.FindLines(f.scaled.get(), vertical, scores, true), 0);

        // The horizontal search cuts the landscape frame into three slices; a line of a
        // slice follows the part of a side inside it.
        const double step = detail::RoundHalfAway(sw / 3.0 + 0.5);
        for (int i = 0; i < 4; ++i) {
            const Edge e{f.corner(i), f.corner(i + 1)};
            const bool is_vertical = std::abs(e.q.y - e.p.y) > std::abs(e.q.x - e.p.x);
            std::vector<std::pair<double, double>> parts{{0.0, double(sh)}};
            if (!is_vertical) parts = {{0.0, step}, {step, 2 * step}, {2 * step, double(sw)}};
            Match best;
            for (const Line& l : is_vertical ? vertical : horizontal)
                for (const auto& [from, to] : parts) {
                    const Match m = Compare(l, e, is_vertical, from, to);
                    if (m.angle_deg <= 1.0 && m.distance < best.distance) best = m;
                }
            ++checked;
            if (best.distance > 1.0)
                misses << "seed " << seed << " side " << i << (is_vertical ? " (vertical)" : " (horizontal)")
                       << ": nearest line within 1 degree is " << best.distance << " px away\n";
        }
    }
    EXPECT_EQ(checked, 64);
    EXPECT_TRUE(misses.str().empty()) << misses.str();
}

TEST(StripSearchOnGeneratedFrames, FindsEachCardSideInABandAroundIt) {
    const LineFinderSettings settings{10, true, 3};
    int checked = 0;
    std::ostringstream misses;
    for (uint64_t seed = 1; seed <= 16; ++seed) {
        ScaledFrame f;
        MakeFrame(seed, f);
        if (HasFatalFailure()) return;
        for (int i = 0; i < 4; ++i) {
            const Edge e{f.corner(i), f.corner(i + 1)};
            const bool is_vertical = std::abs(e.q.y - e.p.y) > std::abs(e.q.x - e.p.x);
            // The side's bounding box grown by 8 pixels, inside the frame.
            const int x0 = std::max(0, int(std::min(e.p.x, e.q.x)) - 8),
                      y0 = std::max(0, int(std::min(e.p.y, e.q.y)) - 8);
            const int x1 = std::min(f.width, int(std::max(e.p.x, e.q.x)) + 9);
            const int y1 = std::min(f.height, int(std::max(e.p.y, e.q.y)) + 9);
            const nq::rect2<int> region{x0, y0, x1 - x0, y1 - y0};
            LineData data;
            data.Assign(region);
            ASSERT_EQ(FindLinesInRect(f.scaled.get(), region, settings, data, is_vertical, 0.1), 0);
            ASSERT_FALSE(data.lines.empty());
            // The strip is squeezed along its length, so the compared part is its middle.
            const double along0 = is_vertical ? y0 : x0, along1 = is_vertical ? y1 : x1;
            const double from = along0 + 0.1 * (along1 - along0), to = along1 - 0.1 * (along1 - along0);
            Match best;
            for (const Line& l : data.lines) {
                const Match m = Compare(l, e, is_vertical, from, to);
                if (m.angle_deg <= 1.0 && m.distance < best.distance) best = m;
            }
            ++checked;
            if (best.distance > 1.0)
                misses << "seed " << seed << " side " << i << ": nearest line within 1 degree is " << best.distance
                       << " px away\n";
        }
    }
    EXPECT_EQ(checked, 64);
    EXPECT_TRUE(misses.str().empty()) << misses.str();
}

// Hand-held frames under a long motion blur (6 to 14 pixels of a 1280 x 720 frame), whose card
// sides the line search over the frame as it is does not find: the card search's look through a
// light blur finds the card.
TEST(CardSearchOnGeneratedFrames, MotionBlurredCardsAreFound) {
    Configuration cfg;
    cfg.variants_per_result = 3;
    cfg.scaled_image_width = 320;
    cfg.line_detection = LineFinderSettings{2, true, 16};
    cfg.selector.focal_length = 0.9;
    cfg.selector.ratio_threshold = 0.1;
    cfg.selector.perspective_cosangle_delta = 0.2;
    cfg.selector.expected_sizes_ = {{86, 54}};
    Solver solver;
    solver.Configure(cfg);
    for (const uint64_t seed : {3, 4}) {
        framegen::FrameParams params = framegen::nearQuarterTurnParams(seed);
        params.card_style = framegen::CardStyle::Portrait;
        framegen::SequenceParams kind = framegen::HandHeld(framegen::SequenceKind::Steady, 6);
        framegen::applyHardClass(framegen::HardClass::MotionBlur, seed, params, kind);
        const framegen::FrameSequence sequence(7000 + seed, params, kind);
        framegen::Frame f = sequence.frame(5);
        MinImg img;
        ASSERT_EQ(WrapSolidBufferWithMinImage(&img, f.pixels.data(), f.width, f.height, f.channels, TYP_UINT8), 0);
        std::vector<ResultVariant> results;
        std::vector<std::vector<Line>> lines;
        ASSERT_EQ(solver.Solve(results, lines, img), 0);
        ASSERT_FALSE(results.empty()) << seed;
        std::array<framegen::Point, 4> outline;
        for (int k = 0; k < 4; ++k) outline[k] = {results[0].quad[k].x, results[0].quad[k].y};
        EXPECT_LE(framegen::outlineError(outline, f.corners), 0.02) << seed;
    }
}

}  // namespace
}  // namespace nq::refinder

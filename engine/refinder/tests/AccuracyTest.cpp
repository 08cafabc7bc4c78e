// Detection rate and corner error of Solve with the shipped configurations on seeded
// generated frames; parallel and sequential form matching must agree exactly.
#include "engine/refinder/Solver.h"
#include "platform/framegen/FrameGenerator.h"
#include "platform/framegen/FrameSequence.h"
#include "platform/minimg/MinImg.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace nq::refinder {
namespace {

constexpr int kFrames = 200;
// Shares of frames whose best outline has every corner within 2 % of the card's diagonal.
// Measured with the shipped configurations: 93.5 % (general), 93.5 % (general on degraded
// frames) and 99.5 % (form), the same in the Release and the sanitizer builds;
// the floors leave a few frames for floating-point differences between builds.
constexpr double kGeneralFloor = 0.92;
constexpr double kFormFloor = 0.98;
constexpr double kDegradedFloor = 0.92;

// `name` under resources/ (a finder configuration of its own, or a bundle's).
Configuration LoadResource(const std::string& name) {
    Configuration cfg;
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/resources/" + name);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(cfg.ReadFromString(text.str()), 0) << name;
    return cfg;
}

Configuration Load(const std::string& name) { return LoadResource("refinder/" + name); }

struct Measure {
    double max_error = 1e9;  // largest corner distance over the card's longer diagonal
    double iou = 0;
};

// The result against the truth, taking the cyclic corner order that fits best.
Measure Compare(const ResultVariant& r, const framegen::Frame& f) {
    const auto truth = framegen::cornersClockwiseFromTopLeft(f.corners);
    const double diagonal = std::max(std::hypot(truth[2].x - truth[0].x, truth[2].y - truth[0].y),
                                     std::hypot(truth[3].x - truth[1].x, truth[3].y - truth[1].y));
    Measure m;
    for (int shift = 0; shift < 4; ++shift) {
        double worst = 0;
        for (int k = 0; k < 4; ++k) {
            const auto& p = r.quad[(k + shift) % 4];
            worst = std::max(worst, std::hypot(p.x - truth[k].x, p.y - truth[k].y));
        }
        m.max_error = std::min(m.max_error, worst / diagonal);
    }
    std::vector<cv::Point2f> a, b, inter;
    for (int k = 0; k < 4; ++k) {
        a.emplace_back(float(r.quad[k].x), float(r.quad[k].y));
        b.emplace_back(float(truth[k].x), float(truth[k].y));
    }
    if (cv::contourArea(a, true) < 0) std::reverse(a.begin(), a.end());
    if (!cv::isContourConvex(a)) return m;
    const double common = cv::intersectConvexConvex(a, b, inter, true);
    m.iou = common / (cv::contourArea(a) + cv::contourArea(b) - common);
    return m;
}

struct Tally {
    int frames = 0, found = 0, within2 = 0;
    std::vector<double> errors, ious;
    void Add(const std::vector<ResultVariant>& results, const framegen::Frame& f) {
        ++frames;
        if (results.empty()) return;
        ++found;
        const Measure m = Compare(results[0], f);
        errors.push_back(m.max_error);
        ious.push_back(m.iou);
        if (m.max_error <= 0.02) ++within2;
    }
    double Median(std::vector<double> v) const {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    double Rate() const { return double(within2) / frames; }
    void Print(const char* name) const {
        std::printf(
            "%s: %d frames, outline on %.1f %%, within 2 %% of the diagonal %.1f %%, median max corner "
            "error %.4f, median IoU %.4f\n",
            name, frames, 100.0 * found / frames, 100.0 * Rate(), Median(errors), Median(ious));
    }
};

MinImg Wrap(framegen::Frame& f) {
    MinImg img;
    WrapSolidBufferWithMinImage(&img, f.pixels.data(), f.width, f.height, f.channels, TYP_UINT8);
    return img;
}

// The general search's working range: sides within 20 degrees of the frame's axes (a side
// near 45 degrees lies between the two line families).
framegen::FrameParams GeneralParams(uint64_t seed) { return framegen::nearQuarterTurnParams(seed); }

// The card centred in the form's guide frame, as a user holds it when asked to.
framegen::FrameParams FormParams(uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    framegen::FrameParams p;
    framegen::Pose pose;
    pose.coverage = 0.55 + 0.13 * u(rng);
    pose.center_x = 0.47 + 0.06 * u(rng);
    pose.center_y = 0.47 + 0.06 * u(rng);
    pose.tilt_deg = 20 * u(rng);
    pose.tilt_axis_deg = 360 * u(rng);
    pose.roll_deg = -4 + 8 * u(rng);
    p.pose = pose;
    return p;
}

TEST(Accuracy, GeneralSearchOnClutteredFrames) {
    Solver solver;
    solver.Configure(Load("refinder_general.json"));
    Tally clean, degraded;
    for (uint64_t seed = 1; seed <= kFrames; ++seed) {
        framegen::FrameParams params = GeneralParams(seed);
        for (Tally* tally : {&clean, &degraded}) {
            framegen::Frame f = framegen::generate(seed, params);
            std::vector<ResultVariant> results;
            std::vector<std::vector<Line>> lines;
            ASSERT_EQ(solver.Solve(results, lines, Wrap(f)), 0);
            tally->Add(results, f);
            params.degradation = framegen::randomDegradation(seed);  // blur, noise, light, JPEG, a thumb
        }
    }
    clean.Print("general search, clean");
    degraded.Print("general search, degraded");
    EXPECT_GE(clean.Rate(), kGeneralFloor);
    EXPECT_GE(degraded.Rate(), kDegradedFloor);
}

TEST(Accuracy, IdOneFormOnCentredCards_ParallelAndSequentialAgree) {
    Configuration cfg = Load("refinder_form_id1.json");
    Solver parallel, sequential;
    parallel.Configure(cfg);
    cfg.multithreading_enabled = false;
    sequential.Configure(cfg);
    Tally clean;
    for (uint64_t seed = 1; seed <= kFrames; ++seed) {
        framegen::Frame f = framegen::generate(1000 + seed, FormParams(seed));
        std::vector<ResultVariant> results, results_seq;
        std::vector<std::vector<Line>> lines, lines_seq;
        ASSERT_EQ(parallel.Solve(results, lines, Wrap(f)), 0);
        if (seed % 10 == 1) {  // the modes agree exactly
            ASSERT_EQ(sequential.Solve(results_seq, lines_seq, Wrap(f)), 0);
            ASSERT_EQ(results.size(), results_seq.size());
            for (size_t i = 0; i < results.size(); ++i) {
                EXPECT_EQ(results[i].quad, results_seq[i].quad);
                EXPECT_EQ(results[i].score, results_seq[i].score);
                EXPECT_EQ(results[i].accepted, results_seq[i].accepted);
            }
            ASSERT_EQ(lines.size(), lines_seq.size());
            for (size_t i = 0; i < lines.size(); ++i) {
                ASSERT_EQ(lines[i].size(), lines_seq[i].size());
                for (size_t k = 0; k < lines[i].size(); ++k) EXPECT_EQ(lines[i][k].c, lines_seq[i][k].c);
            }
        }
        clean.Add(results, f);
    }
    clean.Print("ID-1 form, clean");
    EXPECT_GE(clean.Rate(), kFormFloor);
}

// Per hard class: the share of frames within 2 % of the diagonal and the median corner error,
// for the general search and the ID-1 form.
struct ClassFloor {
    framegen::HardClass hard;
    double general, form;
};

void PerClassTable(std::span<const ClassFloor> floors) {
    constexpr int kClassFrames = 40;
    Solver general, form;
    general.Configure(Load("refinder_general.json"));
    form.Configure(Load("refinder_form_id1.json"));
    std::printf("%-16s %22s %22s\n", "class", "general: 2 % / median", "ID-1 form: 2 % / median");
    for (const ClassFloor& floor : floors) {
        Tally g, f;
        for (uint64_t seed = 1; seed <= kClassFrames; ++seed) {
            for (auto [solver, tally, params] :
                 {std::tuple{&general, &g, GeneralParams(seed)}, std::tuple{&form, &f, FormParams(seed)}}) {
                framegen::applyHardClass(floor.hard, seed, params);
                framegen::Frame frame = framegen::generate(3000 + seed, params);
                std::vector<ResultVariant> results;
                std::vector<std::vector<Line>> lines;
                ASSERT_EQ(solver->Solve(results, lines, Wrap(frame)), 0);
                tally->Add(results, frame);
            }
        }
        std::printf("%-16s %13.1f %% %6.4f %13.1f %% %6.4f\n", framegen::hardClassName(floor.hard), 100 * g.Rate(),
                    g.Median(g.errors), 100 * f.Rate(), f.Median(f.errors));
        EXPECT_GE(g.Rate(), floor.general) << framegen::hardClassName(floor.hard);
        EXPECT_GE(f.Rate(), floor.form) << framegen::hardClassName(floor.hard);
    }
}

// Floors sit a little under the measured shares: general 85, 70, 87.5, 92.5, 70, 95 %; form 95,
// 97.5, 100, 100, 100, 100 %. The general search ranks candidates by their edge support alone, so a
// card-like rectangle larger than the card (every class but low-contrast draws one) wins over it;
// that caps the general classes.
TEST(Accuracy, HardClasses_PerClassTable) {
    const ClassFloor floors[] = {
        {framegen::HardClass::LowContrast, 0.82, 0.92},  {framegen::HardClass::SmallCard, 0.67, 0.95},
        {framegen::HardClass::Tilted1080p, 0.845, 0.97}, {framegen::HardClass::Glare, 0.895, 0.97},
        {framegen::HardClass::MotionBlur, 0.675, 0.97},  {framegen::HardClass::Busy, 0.92, 0.97},
    };
    PerClassTable(floors);
}

// The desk and wood classes, measured: general 65, 85, 80 %, form 2.5, 72.5, 82.5 % (a form
// expects the card in its guide frame, which a card a quarter to a third of the frame wide does not
// fill).
TEST(Accuracy, DeskAndWoodClasses_PerClassTable) {
    const ClassFloor floors[] = {
        {framegen::HardClass::DeskSmallCard, 0.625, 0},
        {framegen::HardClass::DeskRefocus, 0.825, 0.70},
        {framegen::HardClass::SteepWoodGlare, 0.775, 0.80},
    };
    PerClassTable(floors);
}

// Hand-held sequences of cards with a real portrait, as the tracker sees them: 15 frames each, the
// first two left out (the hand settles), every scene class and the plain scene, searched with the
// shipped bundles' finder. A frame counts when the best outline has every corner within 3 % of the
// card's diagonal. Seeds 1 to 4 of each class are the tuning part, 5 to 8 the held-out part; the
// document-free sequences (a busy scene and a cluttered desk) count the frames given an outline.
struct HandHeldRow {
    const char* name;
    std::optional<framegen::HardClass> hard;
    int floor_tuning, floor_held_out;  // frames within 3 %, of 52 in each part: measured
};

constexpr int kHandHeldFrames = 15, kHandHeldSkipped = 2;
constexpr uint64_t kTuningSeeds[] = {1, 2, 3, 4}, kHeldOutSeeds[] = {5, 6, 7, 8};

framegen::FrameSequence HandHeldSequence(const std::optional<framegen::HardClass>& hard, uint64_t seed, bool document) {
    framegen::FrameParams params = framegen::nearQuarterTurnParams(seed);
    params.card_style = framegen::CardStyle::Portrait;
    params.document = document;
    framegen::SequenceParams sequence = framegen::HandHeld(framegen::SequenceKind::Steady, kHandHeldFrames);
    if (hard) framegen::applyHardClass(*hard, seed, params, sequence);
    return framegen::FrameSequence(7000 + seed, params, sequence);
}

struct HandHeldCount {
    int frames = 0, within3 = 0, outlines = 0;
    double Rate() const { return frames ? double(within3) / frames : 0; }
};

HandHeldCount RunHandHeld(const Solver& solver, const std::optional<framegen::HardClass>& hard,
                          std::span<const uint64_t> seeds, bool document = true) {
    HandHeldCount count;
    for (const uint64_t seed : seeds) {
        const framegen::FrameSequence sequence = HandHeldSequence(hard, seed, document);
        for (int i = kHandHeldSkipped; i < sequence.size(); ++i) {
            framegen::Frame f = sequence.frame(i);
            std::vector<ResultVariant> results;
            std::vector<std::vector<Line>> lines;
            EXPECT_EQ(solver.Solve(results, lines, Wrap(f)), 0);
            ++count.frames;
            if (results.empty()) continue;
            ++count.outlines;
            std::array<framegen::Point, 4> outline;
            for (int k = 0; k < 4; ++k) outline[k] = {results[0].quad[k].x, results[0].quad[k].y};
            if (f.has_document && framegen::outlineError(outline, f.corners) <= 0.03) ++count.within3;
        }
    }
    return count;
}

TEST(Accuracy, HandHeldSequences_PerClassTable) {
    // Floors at the measured counts; the aim is 90 % (47 of 52) for every class in both parts.
    const HandHeldRow rows[] = {
        {"plain", std::nullopt, 52, 52},
        {"low-contrast", framegen::HardClass::LowContrast, 52, 52},
        {"small-card", framegen::HardClass::SmallCard, 52, 51},
        {"tilted-1080p", framegen::HardClass::Tilted1080p, 52, 52},
        {"glare", framegen::HardClass::Glare, 52, 52},
        {"motion-blur", framegen::HardClass::MotionBlur, 51, 50},
        {"busy", framegen::HardClass::Busy, 52, 52},
        {"desk-small-card", framegen::HardClass::DeskSmallCard, 51, 39},
        {"desk-refocus", framegen::HardClass::DeskRefocus, 52, 52},
        {"steep-wood-glare", framegen::HardClass::SteepWoodGlare, 38, 26},
        // Cards as printed, measured when they came in (the band's line, a colour-only edge or the
        // grid beside the card taken for the card's side); key-grid 24 of 52 tuning before a card
        // search dropped outlines around a grid; name-band 0 and 1, key-grid 26 and 13 before a band
        // side that steps the other way was credited where the band ends at a line farther in;
        // name-band 0 and 25, hue-cloth 26 and 13, key-grid 27 and 28 before a side that only colour
        // shows earned credit, a card's polarity was the one under which its sides show most, and
        // an outline inside a card grew to the card's outer boundary.
        {"name-band", framegen::HardClass::NameBand, 9, 35},
        {"hue-cloth", framegen::HardClass::HueCloth, 40, 39},
        {"key-grid", framegen::HardClass::KeyGrid, 40, 36},
    };
    Solver solver;
    solver.Configure(LoadResource("trellid/orientation/refinder_general.json"));
    HandHeldCount all_tuning, all_held_out;
    std::printf("%-17s %24s %24s\n", "class", "tuning: within 3 %", "held-out: within 3 %");
    for (const HandHeldRow& row : rows) {
        const HandHeldCount tuning = RunHandHeld(solver, row.hard, kTuningSeeds);
        const HandHeldCount held_out = RunHandHeld(solver, row.hard, kHeldOutSeeds);
        std::printf("%-17s %12d/%d %6.1f %% %12d/%d %6.1f %%\n", row.name, tuning.within3, tuning.frames,
                    100 * tuning.Rate(), held_out.within3, held_out.frames, 100 * held_out.Rate());
        EXPECT_GE(tuning.within3, row.floor_tuning) << row.name;
        EXPECT_GE(held_out.within3, row.floor_held_out) << row.name;
        for (auto [all, part] : {std::pair{&all_tuning, &tuning}, std::pair{&all_held_out, &held_out}}) {
            all->frames += part->frames;
            all->within3 += part->within3;
        }
    }
    std::printf("%-17s %12d/%d %6.1f %% %12d/%d %6.1f %%\n", "all classes", all_tuning.within3, all_tuning.frames,
                100 * all_tuning.Rate(), all_held_out.within3, all_held_out.frames, 100 * all_held_out.Rate());
}

// The same scenes without the card. The busy scene draws card-shaped rectangles on purpose (a card
// search cannot tell them from a card), the desk none: its frames should get no outline.
TEST(Accuracy, HandHeldSequences_DocumentFreeFramesWithoutAnOutline) {
    struct Row {
        framegen::HardClass hard;
        int most_tuning, most_held_out;  // frames with an outline, of 52: measured
    };
    // A card search that finds nothing looks again with more lines: the busy scene's card-shaped
    // rectangles then get outlines on 13 more tuning frames (26 before).
    const Row rows[] = {{framegen::HardClass::Busy, 39, 26}, {framegen::HardClass::DeskSmallCard, 0, 14}};
    Solver solver;
    solver.Configure(LoadResource("trellid/orientation/refinder_general.json"));
    for (const Row& row : rows) {
        const HandHeldCount tuning = RunHandHeld(solver, row.hard, kTuningSeeds, false);
        const HandHeldCount held_out = RunHandHeld(solver, row.hard, kHeldOutSeeds, false);
        std::printf("no document, %-15s outlines on %d of %d frames (tuning), %d of %d (held-out)\n",
                    framegen::hardClassName(row.hard), tuning.outlines, tuning.frames, held_out.outlines,
                    held_out.frames);
        EXPECT_LE(tuning.outlines, row.most_tuning) << framegen::hardClassName(row.hard);
        EXPECT_LE(held_out.outlines, row.most_held_out) << framegen::hardClassName(row.hard);
    }
}

}  // namespace
}  // namespace nq::refinder

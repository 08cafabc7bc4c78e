// The quadrangle finder's Solve against a classical contour peer on seeded cluttered frames:
// ms per frame for the general search and for one and three forms, with TBB limited to 1, 2
// and all threads (time per iteration is ms per frame), then a table of detection rate, corner
// error and time for both finders, and the kit's native Hough transform and area shrinking
// against the OpenCV calls they replace.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/fast_hough_transform.hpp>

#include "engine/refinder/Solver.h"
#include "engine/utils/ThreadLimit.h"
#include "platform/framegen/FrameGenerator.h"
#include "platform/minimg/MinImg.h"
#include "tools/photo-labels/RealPhotos.h"

namespace {

using nq::refinder::Configuration;
using nq::refinder::Line;
using nq::refinder::ResultVariant;
using nq::refinder::Solver;

// Seeds run from 1 to this value, and GeneralParams picks the quarter turn with seed % 4, so 24
// gives six frames for each of the four orientations. PrintComparison also divides its detection
// count by it.
constexpr int kFrames = 24;
using Quad = std::array<framegen::Point, 4>;

// A file that cannot be opened leaves the stream empty, so ReadFromString is handed empty text. A
// non-zero return is only reported on stderr, and the run goes on with whatever the configuration
// then holds.
Configuration Load(const std::string& name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/resources/refinder/" + name);
    std::stringstream text;
    text << in.rdbuf();
    Configuration cfg;
    if (cfg.ReadFromString(text.str()) != 0) std::fprintf(stderr, "cannot read %s\n", name.c_str());
    return cfg;
}

// Builds the multi-form case out of the single-form file: its first form stays, and a slightly
// smaller and a slightly larger copy are appended. at(0) throws if the file gave no form, which
// includes a failed Load.
Configuration ThreeForms() {
    Configuration cfg = Load("refinder_form_id1.json");
    // A copy rather than a reference, because push_back below can reallocate cfg.forms while the
    // first form is still needed for the second pass.
    std::vector<nq::refinder::MinRect2d> form = cfg.forms.at(0);
    for (const double grow : {-0.05, 0.05}) {
        std::vector<nq::refinder::MinRect2d> f = form;
        for (auto& pin : f) {
            // Moving the origin by half the growth keeps the centre in place: x 0.20 with width
            // 0.10 and grow 0.05 becomes x 0.175 with width 0.15, centred on 0.25 both times. The
            // clamp holds the origin in 0..1, so a pin at the very edge keeps its origin and grows
            // to one side.
            pin.x = std::clamp(pin.x - grow / 2, 0.0, 1.0);
            pin.y = std::clamp(pin.y - grow / 2, 0.0, 1.0);
            pin.width += grow;
            pin.height += grow;
        }
        cfg.forms.push_back(f);
    }
    return cfg;
}

// Cluttered frames with a card-like distractor; sides within 20 degrees of the axes.
framegen::FrameParams GeneralParams(uint64_t seed, int width, int height) {
    framegen::FrameParams p;
    p.width = width;
    p.height = height;
    // The low bits of the seed choose the quarter turn: seed 4 rolls within -20..20 degrees, seed
    // 1 within 70..110, seed 3 within 250..290. Neighbouring seeds therefore cover upright,
    // sideways and upside-down cards.
    p.roll_min_deg = -20 + 90.0 * (seed % 4);
    p.roll_max_deg = 20 + 90.0 * (seed % 4);
    p.tilt_max_deg = 30;
    p.coverage_min = 0.3;
    p.coverage_max = 0.85;
    return p;
}

// The card centred in the form's guide frame.
framegen::FrameParams FormParams(uint64_t seed, int width, int height) {
    // All values of the pose come from this one generator in statement order, so swapping two of
    // the draws below changes every form frame and makes results incomparable with earlier runs.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    framegen::FrameParams p;
    p.width = width;
    p.height = height;
    framegen::Pose pose;
    // Coverage falls in 0.55..0.68, the centre within 0.03 of the middle and the roll within 4
    // degrees either way, so the card stays close to the guide while still varying from seed to
    // seed.
    pose.coverage = 0.55 + 0.13 * u(rng);
    pose.center_x = 0.47 + 0.06 * u(rng);
    pose.center_y = 0.47 + 0.06 * u(rng);
    pose.tilt_deg = 20 * u(rng);
    pose.tilt_axis_deg = 360 * u(rng);
    pose.roll_deg = -4 + 8 * u(rng);
    p.pose = pose;
    return p;
}

// images[i] is a view of the pixels held by frames[i], in the same order. The frames must stay
// alive and unmoved for as long as the images are used.
struct FrameSet {
    std::vector<framegen::Frame> frames;
    std::vector<MinImg> images;
};

// Builds each set once per process and then hands out the same one, so the benchmarks and the
// later table see identical pixels. The returned reference stays good because a std::map does not
// move its entries when others are added. The one-form and three-form runs share a set, since only
// the flag and the size make up the key.
const FrameSet& Frames(bool form, int width, int height) {
    static std::map<std::tuple<bool, int, int>, FrameSet> cache;
    FrameSet& set = cache[{form, width, height}];
    if (set.frames.empty()) {
        for (uint64_t seed = 1; seed <= kFrames; ++seed)
            set.frames.push_back(
                framegen::generate(seed, form ? FormParams(seed, width, height) : GeneralParams(seed, width, height)));
        // Wrapping waits until all frames are generated: growing the vector moves its elements,
        // and the views should be taken from their final place.
        for (auto& f : set.frames) {
            MinImg img;
            WrapSolidBufferWithMinImage(&img, f.pixels.data(), f.width, f.height, f.channels, TYP_UINT8);
            set.images.push_back(img);
        }
    }
    return set;
}

// Reduces a Solve call to its first result variant; further variants and the lines are dropped. No
// variant at all becomes nullopt, which Measure scores as the worst error.
std::optional<Quad> RunSolver(const Solver& solver, const MinImg& image) {
    std::vector<ResultVariant> results;
    std::vector<std::vector<Line>> lines;
    solver.Solve(results, lines, image);
    if (results.empty()) return std::nullopt;
    Quad q;
    for (int k = 0; k < 4; ++k) q[k] = {results[0].quad[k].x, results[0].quad[k].y};
    return q;
}

// The classical contour peer of the real-photo set (tools/photo-labels), on the generated frame.
std::optional<Quad> RunPeer(const framegen::Frame& f) {
    // Takes the frame itself instead of the MinImg view, and converts the outline to the same Quad
    // type, so that both finders go through the same CornerError.
    const std::optional<realphotos::Outline> o =
        realphotos::ContourPeer(f.pixels.data(), f.width, f.height, f.channels);
    if (!o) return std::nullopt;
    Quad q;
    for (int k = 0; k < 4; ++k) q[k] = {(*o)[k].x, (*o)[k].y};
    return q;
}

// Largest corner distance over the card's longer diagonal, best cyclic corner order, both
// outlines clockwise on screen.
double CornerError(Quad q, const framegen::Frame& f) {
    const auto truth = framegen::cornersClockwiseFromTopLeft(f.corners);
    double signed_area = 0;
    // Shoelace sum, twice the signed area; only its sign matters. With y pointing down, the unit
    // square (0,0), (1,0), (1,1), (0,1) gives +2, so positive means clockwise on screen.
    for (int k = 0; k < 4; ++k) signed_area += q[k].x * q[(k + 1) % 4].y - q[(k + 1) % 4].x * q[k].y;
    // A counter-clockwise outline cannot be lined up with the truth by rotation alone, so without
    // this flip a perfect answer listed the other way round would score a large error.
    if (signed_area < 0) std::reverse(q.begin(), q.end());
    const double diagonal = std::max(std::hypot(truth[2].x - truth[0].x, truth[2].y - truth[0].y),
                                     std::hypot(truth[3].x - truth[1].x, truth[3].y - truth[1].y));
    double best = 1e9;
    // Tries each of the four starting corners and keeps the best, so a finder is not penalised for
    // beginning at another corner, nor for reading the card upside down. Within one shift the
    // worst corner counts: 12 pixels off on a diagonal of 1000 gives 0.012.
    for (int shift = 0; shift < 4; ++shift) {
        double worst = 0;
        for (int k = 0; k < 4; ++k)
            worst = std::max(worst, std::hypot(q[(k + shift) % 4].x - truth[k].x, q[(k + shift) % 4].y - truth[k].y));
        best = std::min(best, worst / diagonal);
    }
    return best;
}

// Everything but the Solve calls is set up before the loop, so reading the configuration and
// generating frames stay out of the measured time. A kind other than "general" or "form1" selects
// the three forms.
void BM_Solve(benchmark::State& state, const char* which, int width, int height) {
    const std::string kind = which;
    const Configuration cfg = kind == "general" ? Load("refinder_general.json")
                              : kind == "form1" ? Load("refinder_form_id1.json")
                                                : ThreeForms();
    Solver solver;
    solver.Configure(cfg);
    // An argument of 0 stands for all threads and is resolved to a real number here, which the
    // counter below then reports.
    const int threads = state.range(0) > 0 ? int(state.range(0)) : nq::utils::ThreadLimit::DefaultConcurrency();
    // The limit is a scoped object and has to outlive the loop; as an unnamed temporary it would
    // end on this very line.
    nq::utils::ThreadLimit limit(static_cast<size_t>(threads));
    const FrameSet& set = Frames(kind != "general", width, height);
    size_t i = 0;
    // Each iteration takes the next frame and wraps around at the end, so the reported time is an
    // average over the set. A run with fewer than 24 iterations covers just the first frames.
    // DoNotOptimize keeps the unused result from letting the call be dropped.
    for (auto _ : state) benchmark::DoNotOptimize(RunSolver(solver, set.images[i++ % set.images.size()]));
    state.counters["threads"] = threads;
}

void BM_Peer(benchmark::State& state, int width, int height) {
    // Uses the general frames, the same ones as the "general" Solve runs of this size, so the two
    // times can be set side by side.
    const FrameSet& set = Frames(false, width, height);
    size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(RunPeer(set.frames[i++ % set.frames.size()]));
}

struct Summary {
    int found = 0;
    std::vector<double> errors;  // frames without an outline count as 1 (the whole diagonal)
    double ms = 0;
    // Nearest-rank value from a sorted copy, leaving errors in frame order. With 24 errors, p 0.5
    // reads index 12 and p 0.9 index 21 (21.6 cut down). The min keeps p = 1 inside the vector.
    double Percentile(double p) const {
        std::vector<double> e = errors;
        std::sort(e.begin(), e.end());
        return e.empty() ? 0 : e[std::min(e.size() - 1, size_t(p * e.size()))];
    }
    // Share of frames at or under the limit. Frames without an outline carry error 1, so they
    // lower it. At least one error must be recorded, or the division is 0 by 0.
    double Within(double limit) const {
        return double(std::count_if(errors.begin(), errors.end(), [&](double e) { return e <= limit; })) /
               errors.size();
    }
};

// Runs a finder once over the set. The callable gets an index, not an image, so one finder can
// take the MinImg and the other the frame at the same position.
template <class Run>
Summary Measure(const FrameSet& set, Run run) {
    Summary s;
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < set.frames.size(); ++i) {
        const std::optional<Quad> q = run(i);
        if (q) ++s.found;
        // Capped at 1 so that a wildly wrong outline counts no worse than a missing one.
        s.errors.push_back(q ? std::min(1.0, CornerError(*q, set.frames[i])) : 1.0);
    }
    // The clock spans the whole loop, so the mean includes the small cost of CornerError, equally
    // for both finders.
    s.ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / set.frames.size();
    return s;
}

void PrintComparison() {
    Solver solver;
    solver.Configure(Load("refinder_general.json"));
    std::printf("\nCluttered frames, %d per size: finder (general search, all threads) against the contour peer\n",
                kFrames);
    std::printf("%-10s %-8s %9s %9s %9s %11s %9s\n", "size", "finder", "detected", "median", "p90", "within 2%",
                "ms/frame");
    // Unless a benchmark filter skipped them, these sets are already in the cache of Frames.
    for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        const FrameSet& set = Frames(false, w, h);
        const Summary ours = Measure(set, [&](size_t i) { return RunSolver(solver, set.images[i]); });
        const Summary peer = Measure(set, [&](size_t i) { return RunPeer(set.frames[i]); });
        // Pairs hold pointers so the error vectors are not copied just for printing.
        for (const auto& [name, s] : {std::pair{"refinder", &ours}, std::pair{"peer", &peer}})
            std::printf("%4dx%-5d %-8s %8.1f%% %9.4f %9.4f %10.1f%% %9.2f\n", w, h, name, 100.0 * s->found / kFrames,
                        s->Percentile(0.5), s->Percentile(0.9), 100.0 * s->Within(0.02), s->ms);
        // Below 1 favours the refinder for error and time, above 1 for the share within 2%. For
        // example p90 errors of 0.010 and 0.020 print 0.500. The 1e-9 floor avoids dividing by
        // zero when the peer has no error or no hit.
        std::printf("%4dx%-5d ratios refinder/peer: p90 error %.3f, within 2%% %.2f, time %.2f\n", w, h,
                    ours.Percentile(0.9) / std::max(1e-9, peer.Percentile(0.9)),
                    ours.Within(0.02) / std::max(1e-9, peer.Within(0.02)), ours.ms / peer.ms);
    }
}

// The kit's native building blocks of the search against the OpenCV calls they replace, on
// the search's own shapes: the Hough transform of one slice (or the whole transposed frame)
// of an edge map, and the shrinking of a frame to the working size.
struct KitCase {
    std::string name;
    // w and h are the input size, dw and dh the shrunken size. A dw of 0 marks a Hough case, and
    // both KitInput and KitRun branch on that.
    int w, h, dw, dh, channels;
};

// One static list, so BM_Kit can be registered with a plain index and look the case up when it
// runs.
const std::vector<KitCase>& KitCases() {
    static const std::vector<KitCase> cases = {{"hough/190x320", 190, 320, 0, 0, 1},
                                               {"hough/320x569", 320, 569, 0, 0, 1},
                                               {"shrink/1280x720", 1280, 720, 569, 320, 3},
                                               {"shrink/1920x1080", 1920, 1080, 569, 320, 3}};
    return cases;
}

// A sparse edge-like map (hough) or a textured frame (shrink), with a fixed seed.
std::vector<uint8_t> KitInput(const KitCase& c) {
    std::mt19937 rng(7);
    std::vector<uint8_t> px(size_t(c.w) * c.h * c.channels);
    // Hough: about one pixel in nine gets a second draw as its value and the rest are 0. Shrink:
    // every byte is random. Using raw mt19937 output, with no distribution, keeps the bytes the
    // same across standard libraries.
    for (auto& v : px) v = c.dw ? uint8_t(rng()) : uint8_t(rng() % 9 == 0 ? rng() % 256 : 0);
    return px;
}

// One run of the kit (ours) or OpenCV (peer) on the case; the output stays in out.
void KitRun(const KitCase& c, std::vector<uint8_t>& in, cv::Mat& out, bool ours) {
    // A header over the caller's buffer, no copy, so both sides read the same bytes.
    const cv::Mat src(c.h, c.w, CV_8UC(c.channels), in.data());
    if (!ours) {
        if (c.dw)
            cv::resize(src, out, cv::Size(c.dw, c.dh), 0, 0, cv::INTER_AREA);
        else
            cv::ximgproc::FastHoughTransform(src, out, CV_16U, cv::ximgproc::ARO_45_135, cv::ximgproc::FHT_ADD,
                                             cv::ximgproc::HDO_DESKEW);
        return;
    }
    MinImg s, d;
    WrapSolidBufferWithMinImage(&s, in.data(), c.w, c.h, c.channels, TYP_UINT8);
    if (c.dw) {
        // create comes before the wrap because it may allocate a new buffer, and the view needs
        // the final address. It does nothing when the size and type already fit, so repeated runs
        // reuse the output.
        out.create(c.dh, c.dw, CV_8UC(c.channels));
        WrapSolidBufferWithMinImage(&d, out.data, c.dw, c.dh, c.channels, TYP_UINT8);
        ScaleImage(&d, &s, QO_PIXEL);
    } else {
        // The kit writes into memory shaped beforehand: 2w-1 rows by w+h columns, so 190x320 gives
        // 379 rows of 510. Note the order: cv::Mat takes rows first, the wrap takes width first.
        // Cells are 16 bits wide since summed bytes soon pass 255.
        out.create(2 * c.w - 1, c.w + c.h, CV_16UC1);
        WrapSolidBufferWithMinImage(&d, out.data, c.w + c.h, 2 * c.w - 1, 1, TYP_UINT16);
        FastHoughTransform(&d, &s, FHT_AR_45_135, FHT_OP_SUM, FHT_DESKEW);
    }
}

void BM_Kit(benchmark::State& state, size_t index, bool ours) {
    const KitCase& c = KitCases()[index];
    std::vector<uint8_t> in = KitInput(c);
    cv::Mat out;
    // Keeps the kit to one thread for the whole loop, matching PrintKitComparison.
    nq::utils::ThreadLimit limit(1);
    for (auto _ : state) {
        KitRun(c, in, out, ours);
        benchmark::DoNotOptimize(out.data);
    }
}

// Median times of the two, run alternately on one thread so both see the same machine.
void PrintKitComparison() {
    nq::utils::ThreadLimit limit(1);
    std::printf("\nKit building blocks against OpenCV, one thread, median of 41 alternating runs\n");
    std::printf("%-18s %10s %10s %8s %10s\n", "case", "kit ms", "opencv ms", "ratio", "identical");
    for (const KitCase& c : KitCases()) {
        std::vector<uint8_t> in = KitInput(c);
        cv::Mat ours, peer;
        std::vector<double> t_ours, t_peer;
        // An odd number of runs leaves one true middle, index 20 after sorting. The median also
        // discards the first run, which has to allocate the output.
        for (int i = 0; i < 41; ++i) {
            for (const bool which : {true, false}) {
                const auto start = std::chrono::steady_clock::now();
                KitRun(c, in, which ? ours : peer, which);
                const double ms =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                (which ? t_ours : t_peer).push_back(ms);
            }
        }
        std::sort(t_ours.begin(), t_ours.end());
        std::sort(t_peer.begin(), t_peer.end());
        // The order of the tests matters: cv::norm throws on matrices of different size or type,
        // so these are compared first. NORM_INF is the largest absolute difference, hence 0 means
        // every element agrees.
        const bool same =
            ours.size == peer.size && ours.type() == peer.type() && cv::norm(ours, peer, cv::NORM_INF) == 0;
        std::printf("%-18s %10.3f %10.3f %8.2f %10s\n", c.name.c_str(), t_ours[20], t_peer[20], t_ours[20] / t_peer[20],
                    same ? "yes" : "NO");
    }
}

}  // namespace

// Per photo of the real-photo set (both parts): the finder with refinder_documents.json and the
// contour peer, corner error over the labelled diagonal ("none": no outline) and ms per photo
// (median of 5 runs, the threads TBB is given).
void PrintRealPhotos() {
    // A photo set that cannot be loaded prints its reason and returns, so the remaining output of
    // main still appears.
    realphotos::PhotoSet set;
    try {
        set = realphotos::LoadPhotoSet(realphotos::DefaultPhotoSetPath());
    } catch (const std::exception& e) {
        std::printf("real photos: %s\n", e.what());
        return;
    }
    Solver solver;
    solver.Configure(Load("refinder_documents.json"));
    // Returns only the time. Whatever the callable stores outside itself is left from the fifth
    // and last run.
    const auto median_ms = [](auto&& run) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            run();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        return ms[2];
    };
    const auto cell = [](const std::optional<realphotos::Outline>& o, const realphotos::Outline& truth) {
        if (!o) return std::string("none");
        char text[32];
        std::snprintf(text, sizeof text, "%.4f", realphotos::OutlineError(*o, truth));
        return std::string(text);
    };
    std::printf("\nreal photos (refinder_documents.json; error over the labelled diagonal, ms per photo)\n");
    std::printf("%-14s %-9s %10s %8s %10s %8s\n", "photo", "part", "finder", "ms", "contour", "ms");
    int hits[2] = {0, 0}, peer_hits[2] = {0, 0}, counts[2] = {0, 0};
    // Unset means all photos; otherwise the name must match exactly, and the totals at the end
    // cover that photo alone.
    const char* only = std::getenv("QV_ONLY");  // one photo's name
    for (const realphotos::Photo& photo : set.photos) {
        if (only && photo.name != only) continue;
        realphotos::RgbImage image;
        // A photo that fails to load gets a row with the message and is left out of the counts, so
        // it does not lower the hit rate.
        try {
            image = realphotos::LoadRgb(photo.path);
        } catch (const std::exception& e) {
            std::printf("%-14s %s\n", photo.name.c_str(), e.what());
            continue;
        }
        MinImg img;
        // The view refers to image.pixels, which lives until the end of this iteration.
        WrapSolidBufferWithMinImage(&img, image.pixels.data(), image.width, image.height, 3, TYP_UINT8);
        std::optional<realphotos::Outline> found, peer;
        const double finder_ms = median_ms([&] {
            std::vector<ResultVariant> results;
            std::vector<std::vector<Line>> lines;
            solver.Solve(results, lines, img);
            // The lambda runs five times on the same variable; without the reset an empty last run
            // would leave an earlier outline standing.
            found.reset();
            if (!results.empty()) {
                realphotos::Outline o;
                for (int k = 0; k < 4; ++k) o[k] = {results[0].quad[k].x, results[0].quad[k].y};
                found = o;
            }
        });
        const double peer_ms = median_ms([&] { peer = realphotos::ContourPeer(image); });
        if (const char* dir = std::getenv("QV_DRAW")) {
            // Drawing comes after both timings. The conversion fills a separate bgr matrix, as
            // imwrite expects that channel order, so the lines do not mark the photo's own pixels.
            cv::Mat rgb(image.height, image.width, CV_8UC3, image.pixels.data()), bgr;
            cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
            const auto draw = [&](const realphotos::Outline& o, cv::Scalar c) {
                for (int k = 0; k < 4; ++k)
                    cv::line(bgr, cv::Point2d(o[k].x, o[k].y), cv::Point2d(o[(k + 1) % 4].x, o[(k + 1) % 4].y), c, 2);
            };
            // Colours are in blue, green, red order: the label is green and the finder's outline
            // red. The contour outline is not drawn.
            draw(photo.outline, {0, 255, 0});
            if (found) draw(*found, {0, 0, 255});
            cv::imwrite(std::string(dir) + "/" + photo.name + ".png", bgr);
        }
        // Any part other than "tuning" is counted as held-out.
        const int part = photo.part == "tuning" ? 0 : 1;
        ++counts[part];
        // Adds 1 for an outline within 3% of the diagonal, 30 pixels on a diagonal of 1000, and 0
        // for a missing one, whose error is then never computed.
        hits[part] += found && realphotos::OutlineError(*found, photo.outline) <= 0.03;
        peer_hits[part] += peer && realphotos::OutlineError(*peer, photo.outline) <= 0.03;
        std::printf("%-14s %-9s %10s %8.2f %10s %8.2f\n", photo.name.c_str(), photo.part.c_str(),
                    cell(found, photo.outline).c_str(), finder_ms, cell(peer, photo.outline).c_str(), peer_ms);
    }
    std::printf("within 3 %%: tuning finder %d / contour %d of %d, held-out finder %d / contour %d of %d\n", hits[0],
                peer_hits[0], counts[0], hits[1], peer_hits[1], counts[1]);
}

// Scenes without a document, 12 hand-held frames each: frames given an outline by the finder
// (the shipped general search and refinder_documents.json) and by the contour peer.
void PrintDocumentFree() {
    // There is nothing to find in these scenes, so every outline counted is a false one and lower
    // numbers are better.
    realphotos::PhotoSet set;
    try {
        set = realphotos::LoadPhotoSet(realphotos::DefaultPhotoSetPath());
    } catch (const std::exception& e) {
        std::printf("document-free scenes: %s\n", e.what());
        return;
    }
    // Two solvers, each configured once, so both can be run on every shot without reconfiguring in
    // between.
    Solver general, documents;
    general.Configure(Load("refinder_general.json"));
    documents.Configure(Load("refinder_documents.json"));
    constexpr int kSceneFrames = 12;
    std::printf("\ndocument-free scenes, %d hand-held frames each: frames with an outline\n", kSceneFrames);
    std::printf("%-12s %9s %10s %8s\n", "scene", "general", "documents", "contour");
    int totals[3] = {0, 0, 0}, frames = 0;
    const char* only = std::getenv("QV_ONLY");  // one scene's name
    for (const realphotos::Scene& scene : set.document_free) {
        if (only && scene.name != only) continue;
        std::vector<realphotos::RgbImage> shots;
        try {
            shots = realphotos::HandHeldFrames(realphotos::LoadRgb(scene.path, scene.crop), kSceneFrames);
        } catch (const std::exception& e) {
            std::printf("%-12s %s\n", scene.name.c_str(), e.what());
            continue;
        }
        // The slots are general, documents and contour, in the order of the printed columns.
        int counts[3] = {0, 0, 0}, shot_index = 0;
        for (realphotos::RgbImage& shot : shots) {
            MinImg img;
            WrapSolidBufferWithMinImage(&img, shot.pixels.data(), shot.width, shot.height, 3, TYP_UINT8);
            int k = 0;
            for (const Solver* solver : {&general, &documents}) {
                std::vector<ResultVariant> results;
                std::vector<std::vector<Line>> lines;
                solver->Solve(results, lines, img);
                // k moves on here, before the drawing below, so the general solver sees k == 1
                // there and the documents solver k == 2; the file name relies on this.
                counts[k++] += !results.empty();
                // QV_DRAW: frames given an outline, the outline in red.
                if (const char* dir = std::getenv("QV_DRAW"); dir && !results.empty()) {
                    cv::Mat rgb(shot.height, shot.width, CV_8UC3, shot.pixels.data()), bgr;
                    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
                    for (int c = 0; c < 4; ++c)
                        cv::line(bgr, cv::Point2d(results[0].quad[c].x, results[0].quad[c].y),
                                 cv::Point2d(results[0].quad[(c + 1) % 4].x, results[0].quad[(c + 1) % 4].y),
                                 {0, 0, 255}, 2);
                    // The shot index and the solver suffix keep the files of one scene apart, such
                    // as "free-desk-0-general.png" for a scene named desk.
                    cv::imwrite(std::string(dir) + "/free-" + scene.name + "-" + std::to_string(shot_index) +
                                    (k == 1 ? "-general" : "-documents") + ".png",
                                bgr);
                }
            }
            ++shot_index;
            counts[2] += realphotos::ContourPeer(shot).has_value();
        }
        // Reached only for scenes that loaded, so a failed scene adds nothing to the denominator
        // of the closing line.
        frames += kSceneFrames;
        for (int k = 0; k < 3; ++k) totals[k] += counts[k];
        std::printf("%-12s %9d %10d %8d\n", scene.name.c_str(), counts[0], counts[1], counts[2]);
    }
    std::printf("frames with an outline of %d: general %d, documents %d, contour %d\n", frames, totals[0], totals[1],
                totals[2]);
}

// Without the flag, the registered benchmarks run first and the four tables follow. The tables do
// not depend on the benchmark filter, so they are printed even when it selects nothing.
int main(int argc, char** argv) {
    // --real-photos: the real-photo table alone.
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--real-photos") {
            // Returns before any benchmark is registered and before the library parses the
            // arguments.
            PrintRealPhotos();
            PrintDocumentFree();
            return 0;
        }
    for (const auto& [w, h] : {std::pair{1280, 720}, std::pair{1920, 1080}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // Two sizes, three kinds and three thread settings make 18 Solve runs; Arg(0) is the
        // all-threads one. Real time is used because the work is spread over worker threads, whose
        // effort the main thread's CPU time would not show.
        for (const char* kind : {"general", "form1", "form3"})
            benchmark::RegisterBenchmark(("Solve/" + std::string(kind) + "/" + size).c_str(), BM_Solve, kind, w, h)
                ->Arg(1)
                ->Arg(2)
                ->Arg(0)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark(("Peer/" + size).c_str(), BM_Peer, w, h)->Unit(benchmark::kMillisecond);
    }
    // Registers the kit and OpenCV next to each other for each case, so their times appear in
    // adjacent rows.
    for (size_t k = 0; k < KitCases().size(); ++k) {
        benchmark::RegisterBenchmark(("Kit/" + KitCases()[k].name).c_str(), BM_Kit, k, true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("KitPeer/opencv/" + KitCases()[k].name).c_str(), BM_Kit, k, false)
            ->Unit(benchmark::kMillisecond);
    }
    // Has to follow the registrations above and precede the run, since it reads options such as
    // the filter from the command line.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintComparison();
    PrintKitComparison();
    PrintRealPhotos();
    PrintDocumentFree();
    return 0;
}

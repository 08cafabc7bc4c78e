// The detection session per frame at 720p and 1080p: unstable frames (the finder only) and
// stable frames (the whole path), each stage on its own (intake, finder, rectification and
// focus, detector on four turns), frames to a terminal result and memory per session. The peer,
// measured in the same run, is a classical OpenCV pipeline doing the same jobs (BGRA to RGB,
// contour outline, perspective warp, Laplacian focus); its time is printed beside ours, and each
// stable frame's time beside its aim (15 ms at 720p, 25 ms at 1080p, on two threads).

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/image/ImageKit.h"
#include "engine/objed/Detector.h"
#include "engine/refinder/Solver.h"
#include "engine/trellid/ConfigurationBundle.h"
#include "engine/trellid/detail/FocusConfidence.h"
#include "engine/trellid/detail/InternalDetectionResources.h"
#include "engine/trellid/detail/InternalDetectionSession.h"
#include "engine/trellid/detail/Rectification.h"
#include "engine/trellid/detail/SessionSettingsImpl.h"
#include "engine/trellid/detail/SessionsWatcher.h"
#include "engine/trellid/values/ResultReporterInterface.h"
#include "engine/utils/ThreadLimit.h"
#include "platform/framegen/FrameSequence.h"
#include "platform/minimg/MinImg.h"

namespace {

using namespace nq::trellid;

constexpr int kFrames = 12;

struct Size {
    int width, height;
};
constexpr Size k720{1280, 720};
constexpr Size k1080{1920, 1080};

// Loads a bundle on the first request for its path and shares it from then on. The static map
// keeps a reference until the process ends, so a benchmark can use the resources without paying
// for the load in its timed loop, as long as it calls this before the loop.
std::shared_ptr<InternalDetectionResources> Resources(const char* bundle) {
    static std::map<std::string, std::shared_ptr<InternalDetectionResources>> cache;
    auto& r = cache[bundle];
    if (!r) r = std::make_shared<InternalDetectionResources>(LocateBundleMainJson(bundle, {}));
    return r;
}

// Gives each scene the same tilt and coverage, so that only the frame size and the roll differ
// between callers.
framegen::FrameParams CardParams(Size size, double roll_deg) {
    framegen::FrameParams p;
    p.width = size.width;
    p.height = size.height;
    framegen::Pose pose;
    pose.tilt_deg = 10;
    pose.tilt_axis_deg = 40;
    pose.roll_deg = roll_deg;
    pose.coverage = 0.6;
    p.pose = pose;
    return p;
}

// Steady frames of one card, and frames alternating between two poses (never stable).
const std::vector<framegen::Frame>& Frames(Size size, bool steady) {
    // The key holds the width and not the height, so every size in use needs its own width, as
    // 1280 and 1920 have. Map entries don't move when others are added, so the returned reference
    // stays valid across later calls.
    static std::map<std::pair<int, bool>, std::vector<framegen::Frame>> cache;
    auto& frames = cache[{size.width, steady}];
    if (frames.empty()) {
        const framegen::SequenceParams s = framegen::HandHeld(framegen::SequenceKind::Steady, kFrames);
        const framegen::FrameSequence a(7, CardParams(size, 0), s);
        framegen::FrameParams moved = CardParams(size, 25);
        moved.pose->center_x = 0.4;
        const framegen::FrameSequence b(8, moved, s);
        // Each sequence keeps its own frame index: unsteady frames are a0, b1, a2, b3 and so on.
        // With an even kFrames the wrap from the last frame (b11) to the first (a0) changes the
        // pose too, so callers that cycle through the list never see two neighbours from one pose.
        for (int i = 0; i < kFrames; ++i) frames.push_back(steady || i % 2 == 0 ? a.frame(i) : b.frame(i));
    }
    return frames;
}

struct Silent : ResultReporterInterface {
    void SnapshotProcessed(const RecognitionResult&) override {}
};

struct BenchSession : InternalDetectionSession {
    explicit BenchSession(const std::shared_ptr<InternalDetectionResources>& r, const SessionSettingsImpl& s = {})
        : InternalDetectionSession(r, s, nullptr, std::make_shared<SessionsWatcher>()) {}
    // ProcessSnapshot takes a mutable pointer while the cached frames are const, hence the cast.
    // The same pixels are fed again by later iterations and other benchmarks, so the session must
    // leave the buffer as it found it.
    RecognitionResult Feed(const framegen::Frame& f) {
        return ProcessSnapshot(const_cast<std::uint8_t*>(f.pixels.data()), f.pixels.size(), f.width, f.height,
                               f.stride(), f.channels, ImageOrientation::Landscape);
    }
};

// Whole frames through a session. Unstable frames stop after the finder; stable frames run every
// stage (the session is reset after each terminal result so the detector keeps running).
void BM_Session(benchmark::State& state, const char* bundle, Size size, bool steady) {
    BenchSession session(Resources(bundle));
    const auto& frames = Frames(size, steady);
    std::size_t i = 0;
    for (auto _ : state) {
        // After a terminal result the session is reset and given one frame with the clock stopped,
        // so the first frame after a reset is not in the figure. If frame 3 ends the session,
        // frame 4 is the untimed one and timing resumes with frame 5. Both calls advance i, which
        // keeps the alternation of unsteady frames intact.
        if (session.Feed(frames[i++ % frames.size()]).IsTerminal()) {
            state.PauseTiming();
            session.Reset();
            session.Feed(frames[i++ % frames.size()]);
            state.ResumeTiming();
        }
    }
}

// Intake alone: the finder is skipped by the staging mask, so wrap, BGRA to RGB and region are
// what remains.
void BM_Intake(benchmark::State& state, const char* bundle, Size size) {
    SessionSettingsImpl settings;
    settings.SetOption("markupContents", "bench");
    settings.SetOption("stagingMask", "refinder");
    BenchSession session(Resources(bundle), settings);
    const auto& frames = Frames(size, true);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(session.Feed(frames[i++ % frames.size()]));
}

// The outline is empty when the finder gave no result for the frame, so users must test it before
// they read the quad or the ratio.
struct RgbFrame {
    detail::ScopedMinImg rgb;
    std::optional<nq::refinder::ResultVariant> outline;
};

// RGB copies of the steady frames with the finder's outline.
std::vector<std::unique_ptr<RgbFrame>>& RgbFrames(const char* bundle, Size size) {
    // The bundle is part of the key because the outlines come from that bundle's own solver. The
    // entries are held by pointer, so growing the vector moves pointers and not the image owners.
    static std::map<std::pair<std::string, int>, std::vector<std::unique_ptr<RgbFrame>>> cache;
    auto& out = cache[{bundle, size.width}];
    if (out.empty()) {
        for (const auto& f : Frames(size, true)) {
            auto r = std::make_unique<RgbFrame>();
            MinImg wrap;
            WrapAlignedBufferWithMinImage(&wrap, const_cast<std::uint8_t*>(f.pixels.data()), f.width, f.height, 4,
                                          TYP_UINT8, f.stride());
            // Gives the RGB image its shape from the wrapped frame, but with three channels. It
            // has to come before the channel copy, which writes into it.
            CloneDimensionedMinImagePrototype(&r->rgb, &wrap, 3);
            // Entry k of dst is filled from entry k of src, so red comes from channel 2 and blue
            // from channel 0, and alpha is dropped: a BGRA pixel 10, 20, 30, 255 becomes 30, 20,
            // 10.
            const int dst[3] = {0, 1, 2}, src[3] = {2, 1, 0};
            CopyMinImageChannels(&r->rgb, &wrap, dst, src, 3);
            std::vector<nq::refinder::ResultVariant> results;
            std::vector<std::vector<nq::refinder::Line>> lines;
            Resources(bundle)->refinder_solver_->Solve(results, lines, r->rgb.get());
            // Only the first result is kept. Without one the frame still goes into the list, so
            // the list stays as long as the list of steady frames.
            if (!results.empty()) r->outline = results[0];
            out.push_back(std::move(r));
        }
    }
    return out;
}

void BM_Finder(benchmark::State& state, const char* bundle, Size size) {
    auto& frames = RgbFrames(bundle, size);
    // The shared pointer returned here is a temporary; the reference outlives it because the cache
    // in Resources still owns the object.
    const auto& solver = *Resources(bundle)->refinder_solver_;
    std::size_t i = 0;
    for (auto _ : state) {
        // Fresh lists on each pass mean Solve starts from empty output, and their allocation
        // counts towards the stage's time.
        std::vector<nq::refinder::ResultVariant> results;
        std::vector<std::vector<nq::refinder::Line>> lines;
        solver.Solve(results, lines, frames[i++ % frames.size()]->rgb.get());
        benchmark::DoNotOptimize(results);
    }
}

void BM_RectifyAndFocus(benchmark::State& state, const char* bundle, Size size) {
    auto& frames = RgbFrames(bundle, size);
    const int width = Resources(bundle)->corrected_image_width_;
    std::size_t i = 0;
    for (auto _ : state) {
        RgbFrame& f = *frames[i++ % frames.size()];
        // A frame without an outline still uses up an iteration, so the reported mean is per frame
        // offered and not per frame rectified.
        if (!f.outline) continue;
        // A local copy of the quad is passed on, so the cached outline stays the same for later
        // passes whatever the call does with its argument.
        nq::quad2<double> outline = f.outline->quad;
        detail::ScopedMinImg corrected;
        if (RectifyDocument(&corrected, &f.rgb.get(), outline, f.outline->ratio, width))
            benchmark::DoNotOptimize(ComputeFocusConfidence(&corrected));
    }
}

// The detector on the four quarter turns of one rectified document.
void BM_DetectorTurns(benchmark::State& state, const char* bundle, Size size) {
    auto& frames = RgbFrames(bundle, size);
    const auto resources = Resources(bundle);
    // Only the first steady frame is used, and it is rectified once before the loop, so
    // rectification is not part of the detector's time.
    RgbFrame& f = *frames.front();
    if (!f.outline) {
        state.SkipWithError("no outline");
        return;
    }
    nq::quad2<double> outline = f.outline->quad;
    detail::ScopedMinImg corrected;
    RectifyDocument(&corrected, &f.rgb.get(), outline, f.outline->ratio, resources->corrected_image_width_);
    for (auto _ : state) {
        // One iteration covers all four turns, including the allocation and rotation of each
        // turned image, so the figure is for four detector calls and not one.
        for (int r = 0; r < 4; ++r) {
            detail::ScopedMinImg turned;
            // An odd number of quarter turns swaps width and height, so the target needs the
            // transposed shape; for turns 0 and 2 the shape of the source fits.
            if (r % 2)
                CloneTransposedMinImagePrototype(&turned, &corrected);
            else
                CloneMinImagePrototype(&turned, &corrected);
            RotateMinImageBy90(&turned, &corrected, r);
            benchmark::DoNotOptimize(resources->objed_detector_->detect(&turned, true));
        }
    }
}

// The classical peer of one stable frame: BGRA to RGB, the largest convex 4-gon of the Canny
// contours at 320 pixels, the warp to the corrected width and the variance of the Laplacian.
void BM_Peer(benchmark::State& state, Size size) {
    const auto& frames = Frames(size, true);
    std::size_t i = 0;
    for (auto _ : state) {
        const framegen::Frame& f = frames[i++ % frames.size()];
        // This is only a header over the frame's own pixels. No row step is given, so OpenCV takes
        // the rows as packed, width * 4 bytes each; the cast is harmless to the cached frame
        // because the matrix is only read.
        const cv::Mat bgra(f.height, f.width, CV_8UC4, const_cast<std::uint8_t*>(f.pixels.data()));
        cv::Mat rgb, small, grey, edges;
        cv::cvtColor(bgra, rgb, cv::COLOR_BGRA2RGB);
        // The shorter side becomes 320. At 720p s is 2.25 and at 1080p 3.375, and both give a 568
        // x 320 image, so the contour search costs about the same at either size.
        const double s = std::min(f.width, f.height) / 320.0;
        cv::resize(rgb, small, cv::Size(int(f.width / s), int(f.height / s)), 0, 0, cv::INTER_AREA);
        cv::cvtColor(small, grey, cv::COLOR_RGB2GRAY);
        cv::GaussianBlur(grey, grey, cv::Size(5, 5), 0);
        cv::Canny(grey, edges, 50, 150);
        std::vector<std::vector<cv::Point>> contours;
        cv::findContours(edges, contours, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE);
        std::vector<cv::Point> best;
        double best_area = 0;
        for (const auto& c : contours) {
            std::vector<cv::Point> poly;
            // The tolerance grows with the contour: a perimeter of 1000 pixels allows a deviation
            // of 20, which lets slightly uneven card edges collapse to four corners.
            cv::approxPolyDP(c, poly, 0.02 * cv::arcLength(c, true), true);
            // Other shapes get area 0 and can't win, because the comparison below is strict and
            // best_area starts at 0.
            const double area = poly.size() == 4 && cv::isContourConvex(poly) ? std::abs(cv::contourArea(poly)) : 0;
            if (area > best_area) best_area = area, best = poly;
        }
        if (best.empty()) continue;
        std::vector<cv::Point2f> src, dst{{0, 0}, {400, 0}, {400, 252}, {0, 252}};
        // The corners were found in the small image and the warp reads the full one, so they are
        // scaled back: (100, 50) at 720p becomes (225, 112.5). They stay in contour order, so the
        // warped card may come out turned or mirrored, which makes no difference to the amount of
        // work.
        for (const auto& p : best) src.emplace_back(float(p.x * s), float(p.y * s));
        cv::Mat warped, lap;
        cv::warpPerspective(rgb, warped, cv::getPerspectiveTransform(src, dst), cv::Size(400, 252));
        cv::cvtColor(warped, grey, cv::COLOR_RGB2GRAY);
        // A floating-point result keeps the negative responses, which an 8-bit one would clip to 0
        // and so distort the spread.
        cv::Laplacian(grey, lap, CV_64F);
        cv::Scalar mean, dev;
        cv::meanStdDev(lap, mean, dev);
        benchmark::DoNotOptimize(dev[0]);
    }
}

// Frames until the first terminal result over seeded steady sequences (a count, not a time),
// and the heap a session holds: after construction, at its peak inside a frame (sampled in
// DocumentMatched, while the frame's images are alive) and after the sequence.
struct Sampler : ResultReporterInterface {
    // Must be set before the session is built, and the heap must not drop below it while sampling:
    // the subtraction is unsigned, so a smaller value would wrap to a huge peak.
    std::size_t base = 0;
    std::size_t peak = 0;
    void Sample() { peak = std::max(peak, mallinfo2().uordblks - base); }
    void DocumentMatched(const std::vector<MatchResult>&) override { Sample(); }
    void SnapshotProcessed(const RecognitionResult&) override { Sample(); }
};

void BM_FramesToTerminal(benchmark::State& state, const char* bundle, Size size) {
    const auto resources = Resources(bundle);
    double frames_total = 0, sessions = 0, reached = 0, held = 0, peak = 0;
    for (auto _ : state) {
        for (uint64_t seed = 1; seed <= 4; ++seed) {
            const framegen::SequenceParams s = framegen::HandHeld(framegen::SequenceKind::Steady, 10);
            const framegen::FrameSequence seq(100 + seed, CardParams(size, 0), s);
            std::vector<framegen::Frame> frames;
            for (int i = 0; i < seq.size(); ++i) frames.push_back(seq.frame(i));
            Sampler sampler;
            // Taken after the frames are generated and the resources are loaded, so neither counts
            // as memory of the session. The sampler is declared outside the inner block because
            // the session holds a pointer to it and must go first.
            sampler.base = mallinfo2().uordblks;
            {
                InternalDetectionSession session(resources, SessionSettingsImpl(), &sampler,
                                                 std::make_shared<SessionsWatcher>());
                int n = 0;
                for (auto& f : frames) {
                    ++n;
                    if (session
                            .ProcessSnapshot(f.pixels.data(), f.pixels.size(), f.width, f.height, f.stride(),
                                             f.channels, ImageOrientation::Landscape)
                            .IsTerminal()) {
                        reached += 1;
                        break;
                    }
                }
                // A sequence with no terminal result adds all its 10 frames, so the mean has to be
                // read together with terminal_share. Ends at frames 4, 5 and 6 and one sequence
                // without an end give (4 + 5 + 6 + 10) / 4 = 6.25 with a share of 0.75.
                frames_total += n;
                // Read while the session is still alive; after the closing brace its memory would
                // be gone from the count.
                held += double(mallinfo2().uordblks - sampler.base);
            }
            // The peak is the highest of all sessions, while the held figure is their mean.
            peak = std::max(peak, double(sampler.peak));
            sessions += 1;
        }
    }
    state.counters["frames_to_terminal"] = frames_total / sessions;
    state.counters["terminal_share"] = reached / sessions;
    state.counters["held_MiB"] = held / sessions / (1 << 20);
    state.counters["peak_MiB"] = peak / (1 << 20);
}

// Prints the console table, then each engine time over the peer's time at the same size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // The adjusted time is in each run's own unit, and the tables print it as
            // milliseconds, so every benchmark here must be registered with kMillisecond. A later
            // run with the same name replaces the earlier one.
            if (!run.error_occurred && run.iterations > 0) ms_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nengine time / peer time (the peer: OpenCV BGRA->RGB, contour outline, warp, Laplacian focus)\n");
        for (const auto& [name, ms] : ms_) {
            const auto slash = name.rfind('/');
            if (name.rfind("peer/", 0) == 0 || name.find("frames_to_terminal") != std::string::npos) continue;
            // The last part of the name picks the peer of the same size: "face/stage/finder/1080p"
            // is divided by "peer/stable/1080p". If a filter left the peer out, the row is
            // skipped.
            const auto peer = ms_.find("peer/stable" + name.substr(slash));
            if (peer == ms_.end() || peer->second <= 0) continue;
            std::printf("  %-44s %8.3f ms  %6.2fx\n", name.c_str(), ms, ms / peer->second);
        }
        // The aims for a whole stable frame on two threads.
        std::printf("\nstable frame against its aim (720p: 15 ms, 1080p: 25 ms)\n");
        for (const auto& [name, ms] : ms_) {
            const auto frame = name.find("/frame/stable/");
            // These aggregates describe the spread of repeated runs and are not frame times, so
            // holding them against the aim would mean nothing.
            if (frame == std::string::npos || name.find("_stddev") != std::string::npos ||
                name.find("_cv") != std::string::npos)
                continue;
            const double aim = name.find("/720p", frame) != std::string::npos    ? 15
                               : name.find("/1080p", frame) != std::string::npos ? 25
                                                                                 : 0;
            if (aim > 0) std::printf("  %-44s %8.3f ms  %s\n", name.c_str(), ms, ms <= aim ? "met" : "NOT met");
        }
        std::printf("\nstage split: each stage's time over the stable frame's time (same bundle and size)\n");
        for (const auto& [name, ms] : ms_) {
            const auto stage = name.find("/stage/");
            if (stage == std::string::npos) continue;
            const auto size = name.rfind('/');
            // Joins the bundle, the stable frame and the size: "face/stage/finder/1080p" looks up
            // "face/frame/stable/1080p". The shares need not add up to 100 %, since each stage is
            // timed in a benchmark of its own and the detector stage always runs four turns.
            const auto frame = ms_.find(name.substr(0, stage) + "/frame/stable" + name.substr(size));
            if (frame == ms_.end() || frame->second <= 0) continue;
            std::printf("  %-44s %8.3f ms  %5.1f %%\n", name.c_str(), ms, 100 * ms / frame->second);
        }
    }

private:
    std::map<std::string, double> ms_;
};

}  // namespace

int main(int argc, char** argv) {
    // The target machine has two cores: the engine's parallel loops and OpenCV's (the image kit's
    // and the peer's) get two threads.
    const nq::utils::ThreadLimit two_threads(2);
    cv::setNumThreads(2);
    std::printf("engine and peer on at most 2 threads\n");
    struct Bundle {
        const char* name;
        const char* path;
    };
    const Bundle bundles[] = {{"minimal", QV_TRELLID_BUNDLE_MINIMAL_ZIP},
                              {"orientation", QV_TRELLID_BUNDLE_ORIENTATION_ZIP},
                              {"face", QV_TRELLID_BUNDLE_FACE_ZIP}};
    // The labels end up in the benchmark names, and RatioReporter finds peers and aims by them, so
    // a changed label needs the same change there.
    const std::pair<const char*, Size> sizes[] = {{"720p", k720}, {"1080p", k1080}};
    for (const auto& [label, size] : sizes) {
        const std::string l = label;
        benchmark::RegisterBenchmark(("peer/stable/" + l).c_str(), BM_Peer, size)->Unit(benchmark::kMillisecond);
        for (const auto& b : bundles) {
            const std::string n = std::string(b.name) + "/";
            // Builds the name as bundle, stage and size, and passes path and size before any extra
            // argument, so each function must take them in that order after the state. For "face"
            // at 1080p, reg("frame/stable", BM_Session, true) registers "face/frame/stable/1080p".
            auto reg = [&](const std::string& what, auto fn, auto... args) {
                benchmark::RegisterBenchmark((n + what + "/" + l).c_str(), fn, b.path, size, args...)
                    ->Unit(benchmark::kMillisecond);
            };
            reg("frame/unstable", BM_Session, false);
            reg("frame/stable", BM_Session, true);
            reg("stage/intake", BM_Intake);
            reg("stage/finder", BM_Finder);
            reg("stage/rectify+focus", BM_RectifyAndFocus);
            reg("stage/detector_x4", BM_DetectorTurns);
            // Registered without the helper because it needs a fixed single iteration: one pass
            // already runs four whole sequences, and its counters matter rather than its time.
            benchmark::RegisterBenchmark((n + "frames_to_terminal/" + l).c_str(), BM_FramesToTerminal, b.path, size)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

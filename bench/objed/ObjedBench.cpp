// The simple detector's scan against cv::CascadeClassifier::detectMultiScale on the same grey
// images (seeded card scenes without faces, VGA and 1280x806), with (a) a hand-built cascade of
// Haar stumps and (b) the translation of OpenCV's frontal face cascade, read at run time from
// Debian's opencv-data (skipped when absent), with its thresholds at a fixed deviation and (c)
// normalised by each window's deviation as the source is. Both scan from scale 1 by 1.1 while the window
// fits; ours on a 2-pixel grid, the peer on its own (2 pixels below scale 2, then 1) with
// minNeighbors 0. Each runs on one thread and on all threads; the closing table gives ms per
// megapixel, windows per second, and ours/peer ratios of time per image and per window. OpenCV's
// own thread count (its resampling serves our image kit too) follows each run's thread count.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <string>
#include <vector>

#include "engine/objed/Detector.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/utils/ThreadLimit.h"
#include "platform/framegen/FrameGenerator.h"
#include "platform/minimg/MinImg.h"
#include "tools/objed-cascade/CascadeConverter.h"

namespace {

constexpr double kScaleFactor = 1.1;
constexpr int kStep = 2;
constexpr int kWindow = 24;
const char* const kFaceCascade = "haarcascade_frontalface_default.xml";

struct Size {
    int w, h;
    std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};
const Size kSizes[] = {{640, 480}, {1280, 806}};

int allThreads() { return nq::utils::ThreadLimit::DefaultConcurrency(); }

struct GreyImage {
    cv::Mat mat;
    MinImg img{};
};

const GreyImage& Image(const Size& size) {
    static std::map<int, std::unique_ptr<GreyImage>> cache;
    auto& slot = cache[size.w];
    if (!slot) {
        framegen::FrameParams p;
        p.width = size.w;
        p.height = size.h;
        const framegen::Frame f = framegen::generate(11, p);
        const cv::Mat bgra(f.height, f.width, CV_8UC4, const_cast<uint8_t*>(f.pixels.data()));
        slot = std::make_unique<GreyImage>();
        cv::cvtColor(bgra, slot->mat, cv::COLOR_BGRA2GRAY);
        WrapSolidBufferWithMinImage(&slot->img, slot->mat.data, size.w, size.h, 1, TYP_UINT8);
    }
    return *slot;
}

objedcascade::Conversion Convert(bool windowDeviation) {
    const std::string path = objedcascade::findOpenCvCascade(kFaceCascade);
    if (path.empty()) return objedcascade::Conversion{};
    objedcascade::ConversionOptions options;
    options.windowDeviation = windowDeviation;
    return objedcascade::convertCascade(path, options);
}

const objedcascade::Conversion& FaceConversion(bool windowDeviation = false) {
    static const objedcascade::Conversion fixed = Convert(false), normalised = Convert(true);
    return windowDeviation ? normalised : fixed;
}

struct DetectorDeleter {
    void operator()(objed::Detector* d) const { objed::Detector::destroy(d); }
};

std::unique_ptr<objed::Detector, DetectorDeleter> MakeDetector(const pb::objed::Classifier& classifier,
                                                               const Size& size, int threads) {
    return std::unique_ptr<objed::Detector, DetectorDeleter>(objed::Detector::createFromProtobuf(
        objedcascade::simpleDetectorModel(classifier, kScaleFactor, kStep, std::min(size.w, size.h), threads), ""));
}

int Steps(int side, int step) { return side > kWindow ? (side - kWindow + step - 1) / step : 0; }

// Windows our scan visits: centres w/2 .. side - w/2 - 1 on the grid, scales below side / 24.
double OurWindows(const Size& size) {
    double n = 0;
    for (double s = 1; s < double(std::min(size.w, size.h)) / kWindow; s *= kScaleFactor)
        n += double(Steps(int(std::lround(size.w / s)), kStep)) * Steps(int(std::lround(size.h / s)), kStep);
    return n;
}

// The peer's: every origin 0 .. side - 24 on its grid, while the window fits the image.
double PeerWindows(const Size& size) {
    double n = 0;
    for (double f = 1;; f *= kScaleFactor) {
        if (std::lround(kWindow * f) > std::min(size.w, size.h)) break;
        const int step = f >= 2 ? 1 : 2;
        const int sw = int(std::lround(size.w / f)) + 1, sh = int(std::lround(size.h / f)) + 1;
        n += double(Steps(sw, step)) * Steps(sh, step);
    }
    return n;
}

// threads 0: all.
void BM_Ours(benchmark::State& state, std::string model, Size size, int threads) {
    threads = threads > 0 ? threads : allThreads();
    // The kit resamples through OpenCV: its pool gets the same thread count as the peer's runs, so
    // a one-thread row is one thread whichever run came before.
    cv::setNumThreads(threads);
    const pb::objed::Classifier classifier = model == "handBuilt" ? objedcascade::handBuiltCascade(kWindow)
                                                                  : FaceConversion(model == "faceDeviation").classifier;
    const auto detector = MakeDetector(classifier, size, threads == 1 ? 1 : -1);
    if (!detector) {
        state.SkipWithError("model refused");
        return;
    }
    const GreyImage& image = Image(size);
    int hits = 0;
    for (auto _ : state) {
        const objed::DetectionList found = detector->detect(&image.img, threads > 1);
        hits = 0;
        for (const auto& c : found) hits += c.count;
        benchmark::DoNotOptimize(hits);
    }
    state.counters["threads"] = threads;
    state.counters["hits"] = hits;
    state.counters["windows/s"] = benchmark::Counter(OurWindows(size), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Peer(benchmark::State& state, Size size, int threads) {
    threads = threads > 0 ? threads : allThreads();
    cv::setNumThreads(threads);
    cv::CascadeClassifier peer;
    if (!peer.load(objedcascade::findOpenCvCascade(kFaceCascade))) {
        state.SkipWithError("cascade not loaded");
        return;
    }
    const GreyImage& image = Image(size);
    std::vector<cv::Rect> found;
    for (auto _ : state) {
        found.clear();
        peer.detectMultiScale(image.mat, found, kScaleFactor, 0, 0);
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["threads"] = threads;
    state.counters["hits"] = double(found.size());
    state.counters["windows/s"] = benchmark::Counter(PeerWindows(size), benchmark::Counter::kIsIterationInvariantRate);
}

// Keeps each run's real and CPU time per iteration (ms) so that the pairs can be compared at the end;
// with --benchmark_repetitions, the fastest repetition of each (steadier on a shared machine).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
            const Times t{run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            const auto [it, fresh] = times.emplace(run.benchmark_name(), t);
            if (!fresh) it->second = {std::min(it->second.real, t.real), std::min(it->second.cpu, t.cpu)};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    struct Times {
        double real, cpu;
    };
    std::map<std::string, Times> times;
    const Times* find(const std::string& name) const {
        const auto it = times.find(name + "/real_time");
        return it == times.end() ? nullptr : &it->second;
    }
};

std::string Name(const std::string& who, const Size& size, int threads) {
    return who + "/" + size.name() + "/threads:" + (threads == 0 ? "all" : std::to_string(threads));
}

}  // namespace

int main(int argc, char** argv) {
    const bool face = FaceConversion().ok;
    for (const Size& size : kSizes)
        for (int threads : {1, 0}) {
            benchmark::RegisterBenchmark(Name("Ours/handBuilt", size, threads).c_str(), BM_Ours, "handBuilt", size,
                                         threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            if (!face) continue;
            benchmark::RegisterBenchmark(Name("Ours/face", size, threads).c_str(), BM_Ours, "face", size, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(Name("Ours/faceDeviation", size, threads).c_str(), BM_Ours, "faceDeviation",
                                         size, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(Name("OpenCV/face", size, threads).c_str(), BM_Peer, size, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto rate = [](double windows, double ms) { return windows / ms / 1e3; };
    std::printf("\n%-9s %-7s %11s %12s %9s\n", "hand-built", "threads", "ms/MP", "Mwin/s", "speed-up");
    for (const Size& size : kSizes) {
        const auto* one = reporter.find(Name("Ours/handBuilt", size, 1));
        for (int threads : {1, 0}) {
            const auto* t = reporter.find(Name("Ours/handBuilt", size, threads));
            if (!t || !one) continue;
            std::printf("%-9s %-7s %11.2f %12.2f %9.2f\n", size.name().c_str(), threads == 0 ? "all" : "1",
                        t->real / (size.w * size.h / 1e6), rate(OurWindows(size), t->real), one->real / t->real);
        }
    }
    if (!face) {
        std::printf("\nface cascade: skipped (%s not installed; it comes with Debian's opencv-data)\n", kFaceCascade);
        return 0;
    }
    const auto& c = FaceConversion();
    std::printf("\nface cascade translated: %d stages, %d two- and %d three-rectangle stumps, %d dropped\n", c.stages,
                c.twoRectStumps, c.threeRectStumps, c.dropped);
    std::printf("%-9s %-7s %10s %11s %9s %10s %11s %9s %10s %10s %9s\n", "size", "threads", "ours ms/MP", "ours Mwin/s",
                "ours x", "peer ms/MP", "peer Mwin/s", "peer x", "time ratio", "win ratio", "cpu ratio");
    for (const Size& size : kSizes) {
        const auto* ours1 = reporter.find(Name("Ours/face", size, 1));
        const auto* peer1 = reporter.find(Name("OpenCV/face", size, 1));
        for (int threads : {1, 0}) {
            const auto* ours = reporter.find(Name("Ours/face", size, threads));
            const auto* peer = reporter.find(Name("OpenCV/face", size, threads));
            if (!ours || !peer || !ours1 || !peer1) continue;
            const double mp = size.w * size.h / 1e6;
            const double ourRate = rate(OurWindows(size), ours->real), peerRate = rate(PeerWindows(size), peer->real);
            const std::string cpu = threads == 1 ? std::to_string(ours->cpu / peer->cpu).substr(0, 4) : "-";
            std::printf("%-9s %-7s %10.2f %11.2f %9.2f %10.2f %11.2f %9.2f %10.2f %10.2f %9s\n", size.name().c_str(),
                        threads == 0 ? "all" : "1", ours->real / mp, ourRate, ours1->real / ours->real, peer->real / mp,
                        peerRate, peer1->real / peer->real, ours->real / peer->real, peerRate / ourRate, cpu.c_str());
        }
    }
    std::printf("\nnormalised by each window's deviation (as the peer):\n%-9s %-7s %10s %10s\n", "size", "threads",
                "ours ms/MP", "time ratio");
    for (const Size& size : kSizes)
        for (int threads : {1, 0}) {
            const auto* ours = reporter.find(Name("Ours/faceDeviation", size, threads));
            const auto* peer = reporter.find(Name("OpenCV/face", size, threads));
            if (!ours || !peer) continue;
            std::printf("%-9s %-7s %10.2f %10.2f\n", size.name().c_str(), threads == 0 ? "all" : "1",
                        ours->real / (size.w * size.h / 1e6), ours->real / peer->real);
        }
    std::printf(
        "x: speed-up over one thread; time ratio: ours / peer per image; win ratio: ours / peer time per window;\n"
        "cpu ratio: the same per image in CPU time of the one working thread (steadier on a busy machine).\n"
        "Below 1: ours faster.\n");
    return 0;
}

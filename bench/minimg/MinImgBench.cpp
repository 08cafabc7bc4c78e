// The image kit against plain OpenCV calls on camera-sized frames. Each kit benchmark has an
// OpenCV peer of the same name; the closing table prints kit time / OpenCV time.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/minimg/MinImg.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;

// The kit image and the OpenCV matrix both look at the same bytes, and the fixed seed gives both
// sides of a pair identical noise. The vector must not be resized, and a copy of a Frame would
// still point into the original's bytes.
struct Frame {
    Frame(int w, int h, int ch) : bytes(static_cast<size_t>(w) * h * ch) {
        std::mt19937 rng(42);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng() & 255);
        WrapAlignedBufferWithMinImage(&img, bytes.data(), w, h, ch, TYP_UINT8, 0);
        mat = cv::Mat(h, w, CV_MAKETYPE(CV_8U, ch), bytes.data());
    }
    std::vector<uint8_t> bytes;
    MinImg img;
    cv::Mat mat;
};

// Allocates in the constructor and frees in the destructor. It must not be copied, because both
// copies would free the same image.
struct Owned {
    Owned(int w, int h, int ch, MinTyp type = TYP_UINT8) { NewMinImagePrototype(&img, w, h, ch, type); }
    ~Owned() { FreeMinImage(&img); }
    MinImg img;
};

void Kit_ScaleDown(benchmark::State& state) {
    Frame src(kWidth, kHeight, 3);
    // 1280 x 720 to 320 x 180 is a whole factor of 4, so each target pixel stands for a block of
    // 16 source pixels.
    Owned dst(320, 180, 3);
    for (auto _ : state) benchmark::DoNotOptimize(ScaleImage(&dst.img, &src.img, QO_PIXEL));
}
void OpenCV_ScaleDown(benchmark::State& state) {
    Frame src(kWidth, kHeight, 3);
    cv::Mat dst(180, 320, CV_8UC3);
    // The target already has the right size and type, so OpenCV reuses its memory, as the kit does
    // with its own preallocated target.
    for (auto _ : state) cv::resize(src.mat, dst, dst.size(), 0, 0, cv::INTER_AREA);
}

// A detector's pyramid of a grey 720p frame: factors 1.25^k, k = 1..9, none whole; two threads.
constexpr int kPyramidLevels = 9;
// The division is cut down to whole pixels: level 1 is 1024 x 576, level 3 is 655 x 368 and level
// 9 is 171 x 96. Both pyramid benchmarks take their sizes from here, so they do the same work.
cv::Size pyramidLevel(int k) {
    const double f = std::pow(1.25, k);
    return {static_cast<int>(kWidth / f), static_cast<int>(kHeight / f)};
}
void Kit_ShrinkGreyPyramid(benchmark::State& state) {
    cv::setNumThreads(2);
    Frame src(kWidth, kHeight, 1);
    // Held by pointer because growing a vector of Owned values would copy them and free their
    // images twice.
    std::vector<std::unique_ptr<Owned>> levels;
    for (int k = 1; k <= kPyramidLevels; ++k)
        levels.push_back(std::make_unique<Owned>(pyramidLevel(k).width, pyramidLevel(k).height, 1));
    for (auto _ : state)
        for (auto& level : levels) benchmark::DoNotOptimize(ScaleImage(&level->img, &src.img, QO_PIXEL));
    // The thread count is global to OpenCV and main sets it only once, so it has to go back to 1
    // or the benchmarks that follow would run on two threads.
    cv::setNumThreads(1);
}
void OpenCV_ShrinkGreyPyramid(benchmark::State& state) {
    cv::setNumThreads(2);
    Frame src(kWidth, kHeight, 1);
    std::vector<cv::Mat> levels;
    for (int k = 1; k <= kPyramidLevels; ++k) levels.emplace_back(pyramidLevel(k), CV_8UC1);
    for (auto _ : state)
        for (auto& level : levels) cv::resize(src.mat, level, level.size(), 0, 0, cv::INTER_AREA);
    cv::setNumThreads(1);
}

// The finder's shrink of a colour 720p frame to 320 rows (by 2.25), on two threads.
void Kit_ShrinkColourTwoThreads(benchmark::State& state) {
    cv::setNumThreads(2);
    Frame src(kWidth, kHeight, 3);
    // 1280 / 2.25 is 568.9, rounded up here to 569 columns; the OpenCV peer uses the same size.
    Owned dst(569, 320, 3);
    for (auto _ : state) benchmark::DoNotOptimize(ScaleImage(&dst.img, &src.img, QO_PIXEL));
    cv::setNumThreads(1);
}
void OpenCV_ShrinkColourTwoThreads(benchmark::State& state) {
    cv::setNumThreads(2);
    Frame src(kWidth, kHeight, 3);
    cv::Mat dst(320, 569, CV_8UC3);
    for (auto _ : state) cv::resize(src.mat, dst, dst.size(), 0, 0, cv::INTER_AREA);
    cv::setNumThreads(1);
}

void Kit_ChannelMean(benchmark::State& state) {
    Frame src(kWidth, kHeight, 3);
    Owned dst(kWidth, kHeight, 1);
    // The kit takes a plain mean of the channels while the peer weights them, so the pair compares
    // cost and not equal output.
    for (auto _ : state) benchmark::DoNotOptimize(ReduceImageChannels(&dst.img, &src.img, COOP_AVE));
}
void OpenCV_ChannelMean(benchmark::State& state) {
    Frame src(kWidth, kHeight, 3);
    cv::Mat dst;
    for (auto _ : state) cv::cvtColor(src.mat, dst, cv::COLOR_RGB2GRAY);  // the luminance peer
}

void Kit_Nv21ToRgb(benchmark::State& state) {
    // NV21 needs one and a half bytes per pixel: 1280 x 720 = 921600 bytes of luma, then 460800 of
    // interleaved chroma, which together make 1080 rows of 1280 bytes.
    Frame frame(kWidth, kHeight * 3 / 2, 1);
    MinImg y, uv;
    WrapAlignedBufferWithMinImage(&y, frame.bytes.data(), kWidth, kHeight, 1, TYP_UINT8, kWidth);
    // The chroma plane starts right after the luma. It has half the width but two bytes per pixel,
    // so a row is 640 * 2 = 1280 bytes and the stride equals that of the luma.
    WrapAlignedBufferWithMinImage(&uv, frame.bytes.data() + kWidth * kHeight, kWidth / 2, kHeight / 2, 2, TYP_UINT8,
                                  kWidth);
    Owned rgb(kWidth, kHeight, 3);
    for (auto _ : state) benchmark::DoNotOptimize(YuvToRgbTransformImage(&rgb.img, &y, &uv));
}
void OpenCV_Nv21ToRgb(benchmark::State& state) {
    Frame frame(kWidth, kHeight * 3 / 2, 1);
    cv::Mat rgb;
    for (auto _ : state) cv::cvtColor(frame.mat, rgb, cv::COLOR_YUV2RGB_NV21);
}

void Kit_Integral(benchmark::State& state) {
    Frame src(640, 480, 1);
    // The sums need 32 bits: a fully white image adds up to 640 * 480 * 255 = 78336000.
    Owned dst(640, 480, 1, TYP_UINT32);
    for (auto _ : state) benchmark::DoNotOptimize(IntegrateImage(&dst.img, &src.img, IO_BOTH));
}
void OpenCV_Integral(benchmark::State& state) {
    Frame src(640, 480, 1);
    cv::Mat dst;
    // OpenCV's result has one extra row and column of zeros, 641 x 481, while the kit's target
    // keeps the size of the source.
    for (auto _ : state) cv::integral(src.mat, dst, CV_32S);
}

void Kit_Warp(benchmark::State& state) {
    Frame src(kWidth, kHeight, 3);
    Owned dst(800, 500, 3);
    const double m[9] = {1.2, 0.1, 40, -0.05, 1.1, 30, 0.0001, 0.0002, 1};
    const uint8_t bg[4] = {0, 0, 0, 0};
    for (auto _ : state) benchmark::DoNotOptimize(ProjectiveTransformImage(&dst.img, &src.img, m, bg, QO_SUBPIXEL));
}
void OpenCV_Warp(benchmark::State& state) {
    Frame src(kWidth, kHeight, 3);
    cv::Mat dst(500, 800, CV_8UC3);
    const cv::Mat m = (cv::Mat_<double>(3, 3) << 1.2, 0.1, 40, -0.05, 1.1, 30, 0.0001, 0.0002, 1);
    // With WARP_INVERSE_MAP the matrix leads from target to source: target (100, 100) reads (170,
    // 135) / 1.03, about (165, 131). Along the top row the source y is negative beyond x = 600, so
    // the constant border is used as well.
    for (auto _ : state)
        cv::warpPerspective(src.mat, dst, m, dst.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
}

// Frame intake at 1080p: wrap a BGRA frame, make RGB, turn it a quarter and take a region.
void Kit_Intake1080p(benchmark::State& state) {
    Frame src(1920, 1080, 4);
    Owned rgb(1920, 1080, 3);
    // A quarter turn swaps the sides, so the target is 1080 wide and 1920 high. The region taken
    // from it ends at 1040 and 1860 and so stays inside.
    Owned turned(1080, 1920, 3);
    const int dst_ch[3] = {0, 1, 2}, src_ch[3] = {2, 1, 0};
    for (auto _ : state) {
        MinImg wrap, region;
        WrapAlignedBufferWithMinImage(&wrap, src.bytes.data(), 1920, 1080, 4, TYP_UINT8, 0);
        CopyMinImageChannels(&rgb.img, &wrap, dst_ch, src_ch, 3);
        RotateMinImageBy90(&turned.img, &rgb.img, 1);
        benchmark::DoNotOptimize(GetMinImageRegion(&region, &turned.img, 40, 60, 1000, 1800));
    }
}
void OpenCV_Intake1080p(benchmark::State& state) {
    Frame src(1920, 1080, 4);
    cv::Mat rgb, turned;
    for (auto _ : state) {
        cv::cvtColor(src.mat, rgb, cv::COLOR_BGRA2RGB);
        cv::rotate(rgb, turned, cv::ROTATE_90_CLOCKWISE);
        // The region is a header into the turned image and copies no pixels.
        benchmark::DoNotOptimize(turned(cv::Rect(40, 60, 1000, 1800)).data);
    }
}

BENCHMARK(Kit_Intake1080p);
BENCHMARK(OpenCV_Intake1080p);
BENCHMARK(Kit_ScaleDown);
BENCHMARK(OpenCV_ScaleDown);
BENCHMARK(Kit_ShrinkGreyPyramid);
BENCHMARK(OpenCV_ShrinkGreyPyramid);
BENCHMARK(Kit_ShrinkColourTwoThreads);
BENCHMARK(OpenCV_ShrinkColourTwoThreads);
BENCHMARK(Kit_ChannelMean);
BENCHMARK(OpenCV_ChannelMean);
BENCHMARK(Kit_Nv21ToRgb);
BENCHMARK(OpenCV_Nv21ToRgb);
BENCHMARK(Kit_Integral);
BENCHMARK(OpenCV_Integral);
BENCHMARK(Kit_Warp);
BENCHMARK(OpenCV_Warp);

// Keeps each run's time per iteration so that the pairs can be compared at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // No unit is set on the benchmarks above, so these times are in nanoseconds; the closing
        // table divides by 1e6 to print milliseconds. With repeated runs of one name the last one
        // counts.
        for (const auto& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    // One thread on both sides (but where a case says otherwise), so the ratios compare the code
    // and not the thread pool.
    cv::setNumThreads(1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nkit / OpenCV time (one thread; the grey pyramid and the colour shrink on two):\n");
    for (const auto& [name, kit] : reporter.times) {
        if (name.rfind("Kit_", 0) != 0) continue;
        // The pairs are matched by the name after the four characters of "Kit_": "Kit_Warp" looks
        // for "OpenCV_Warp". A case whose peer was filtered out prints no row. A ratio below 1
        // means the kit was faster.
        const auto peer = reporter.times.find("OpenCV_" + name.substr(4));
        if (peer != reporter.times.end() && peer->second > 0)
            std::printf("  %-14s %6.2f  (%.3f ms)\n", name.substr(4).c_str(), kit / peer->second, kit / 1e6);
    }
    benchmark::Shutdown();
    return 0;
}

// The face tracker on 640 x 480 frames of a real portrait (scikit-image's astronaut, moved,
// scaled and turned): following the face between detections against detecting in every frame.
// The aim is at most 33 ms a frame.
#include "platform/av/CaptureOutput.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/facescan/FaceAnalyzer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The frames are made on the first call and kept, so both benchmarks see the same sequence. If the
// source can't be opened, the empty list is kept as well, and run() turns it into a skip. Callers
// get their own copy of the list.
std::vector<av::Frame> portraitFrames() {
    static const std::vector<av::Frame> frames = [] {
        std::vector<av::Frame> made;
        auto source = av::makePortraitSource({.photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                                              .faceX = 225,
                                              .faceY = 130,
                                              .faceWidth = 93,
                                              .width = 640,
                                              .height = 480,
                                              .poses = {}});
        if (!source) return made;
        // Each result is dereferenced at once, so the source has to deliver all 360 frames.
        for (int i = 0; i < 360; ++i)
            made.push_back(av::orientedFrame(*source->nextFrame(), av::VideoOrientation::Portrait));
        return made;
    }();
    return frames;
}

void run(benchmark::State& state, bool follow) {
    const auto frames = portraitFrames();
    auto model = facescan::FaceAnalyzer::sharedModel();
    if (frames.empty() || !model) {
        state.SkipWithError("the portrait or the face model is not installed");
        return;
    }
    // A new analyzer for each call means nothing followed in an earlier run carries over into this
    // one.
    facescan::FaceAnalyzer analyzer(model);
    std::size_t i = 0, found = 0;
    for (auto _ : state) {
        const auto& frame = frames[i++ % frames.size()];
        const auto o = follow ? analyzer.track(frame) : analyzer.analyze(frame);
        found += o.found ? 1 : 0;
        benchmark::DoNotOptimize(o);
    }
    // The share of frames with a face: 540 hits in 600 frames give 0.9. The lower bound of 1
    // avoids a division by zero if no frame was processed.
    state.counters["found"] = benchmark::Counter(double(found) / double(std::max<std::size_t>(1, i)));
}

void BM_TrackBetweenDetections(benchmark::State& state) { run(state, true); }
void BM_DetectEveryFrame(benchmark::State& state) { run(state, false); }

}  // namespace

// At the aim of 33 ms, three seconds cover about 90 frames.
BENCHMARK(BM_TrackBetweenDetections)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DetectEveryFrame)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_MAIN();

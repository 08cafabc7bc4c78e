#pragma once
// The scale pyramid shared by the simple and lazy detectors (internal to the object detector).

#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "engine/objed/Cluster.h"
#include "engine/objed/ObjectCandidate.h"
#include "engine/objed/Rect.h"
#include "platform/minimg/MinImg.h"

namespace objed {
class Classifier;
class ImagePool;
}  // namespace objed
namespace objed::detail {
class ChunkRunner;
}

namespace objed::detail {

inline int rnd(double v) { return static_cast<int>(roundHalfAway(v)); }

// rnd(side / s) when it is finite and within 1 .. 32767 (16-bit window centres); else 0.
int scaledSide(int side, double s);

// Whether minScale, stpScale make a pyramid that ends.
bool pyramidBounded(double minScale, double stpScale, bool multiplicative);

// The smallest scale a model may start from, and the largest it may start from: finer scales only
// blow the frame up into gigapixels of interpolation (a minScale of 1e-154 made one 40 x 32
// detection take 26 s). A pyramid's minScale and a y-scale detector's two scales outside
// these limits are refused at load.
constexpr double kMinModelScale = 1.0 / 256;
constexpr double kMaxModelScale = 256;
// Whether `scale` (a model's minScale, maxScale or y-scale value) lies within those limits.
bool scaleWithinLimits(double scale);

// The most pixels one resampled image (a pyramid scale or a y-scale band) may hold: 32 Mpx.
constexpr long long kMaxScannedArea = 1LL << 25;

// minScale, then by stpScale while below maxScale; a scale is kept when its scaled image is
// usable and holds at least one step in each direction.
// The scales' windows together stay within a budget (4 Mi): the finest scales beyond it are
// left out.
std::vector<double> pyramidScales(double minScale, double maxScale, double stpScale, bool multiplicative, int imgW,
                                  int imgH, int xStepPx, int yStepPx);

// An owned scaled copy of an image, freed on scope exit.
struct ScaledImage {
    MinImg img;
    ScaledImage() = default;
    ScaledImage(const ScaledImage&) = delete;
    ~ScaledImage() { FreeMinImage(&img); }
};

// Allocates `scaled` as sw x sh, resamples `image` into it and refreshes the pool; throws on a
// failed call or a negative pool status.
// A failed call names the detector operation the resampling serves (`site`).
struct KitCallSite {
    std::string_view function;  // the operation's signature, as failure messages quote it
    unsigned allocationLine;    // the scaled image's allocation; resampling and the pool follow it
};
void resampleInto(ScaledImage& scaled, const MinImg* image, int sw, int sh, ImagePool& pool, const KitCallSite& site);

// What one worker scans its scales with: its classifier clone and pool, candidate buffers reused
// from scale to scale, and (in parallel calls that allow more than one thread) a runner that
// spreads one scale's windows over the threads.
struct ScanWorker {
    const Classifier* classifier = nullptr;
    ImagePool* pool = nullptr;
    const ChunkRunner* rows = nullptr;
    std::vector<ObjectCandidate> candidates;
    std::vector<ObjectCandidate> fine;
};

// evaluateFast of the worker's classifier over the whole range, through the row runner when the
// classifier can use one.
void evaluateWindows(const ScanWorker& worker, CandidateIterator first, CandidateIterator last, UpdateScoreLogic logic);

using ScaleScan = std::function<void(double s, ScanWorker& worker, std::vector<Rect<int>>& out)>;

// Workers (a prepared clone of one classifier and a pool of its own) kept from one detect call
// to the next: cloning a large tree and growing a fresh pool on every call cost more than the
// scan of a small image. Safe for concurrent calls; a worker serves one scale at a time. It serves
// one classifier: its owner makes a new cache whenever it replaces its classifier.
class WorkerCache {
public:
    WorkerCache();
    ~WorkerCache();
    WorkerCache(const WorkerCache&) = delete;
    WorkerCache& operator=(const WorkerCache&) = delete;

    // An idle worker for `classifier` (made when there is none), its row runner set to `rows`.
    ScanWorker& acquire(const Classifier& classifier, const ChunkRunner* rows);
    void release(ScanWorker& worker);

private:
    struct Owned;
    std::mutex mutex_;
    const Classifier* source_ = nullptr;
    std::vector<ScanWorker*> idle_;
    std::vector<std::unique_ptr<Owned>> all_;
};

// Runs `scan` for every scale, at most numThreads scales at a time on a task group when
// `parallel` (each scale on its worker's own classifier clone and pool; with one worker its
// windows are spread over the threads instead), and joins the
// rectangle lists in scale order, so the result does not depend on the number of workers.
// numThreads 0 acts as 1, a negative value as unbounded. Workers come from `cache` when given.
std::vector<Rect<int>> scanScales(const Classifier& classifier, const std::vector<double>& scales, int numThreads,
                                  bool parallel, const ScaleScan& scan, WorkerCache* cache = nullptr);

// Cuts the right and bottom edges at the image.
void clipToImage(DetectionList& clusters, int imgW, int imgH);

}  // namespace objed::detail

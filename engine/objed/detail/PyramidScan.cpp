#include "engine/objed/detail/PyramidScan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/objed/CascadeClassifier.h"
#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/detail/ChunkRunner.h"
#include "engine/utils/ParallelFor.h"
#include "engine/utils/ThrowIfCallFailed.h"

namespace objed::detail {
namespace {

constexpr double kMaxScannedSide = 32767;
// Far beyond any real pyramid; keeps a pathological model from filling memory.
constexpr size_t kMaxScales = 100000;
// Windows one detect() may evaluate over all its scales: a pyramid over a rectified document
// asks for a few hundred thousand; a crafted one (a tiny minScale with a step just above 1)
// would ask for billions and scan for minutes.
constexpr std::int64_t kMaxPyramidWindows = std::int64_t{1} << 22;

struct PoolDeleter {
    void operator()(ImagePool* p) const { ImagePool::destroy(p); }
};
struct ClassifierDeleter {
    void operator()(Classifier* c) const {
        Classifier::destroy(c);
        delete c;  // a clone of a foreign kind that destroy leaves alone
    }
};

// Pieces of about a few rows of windows; the scales in flight and the pieces together keep
// every thread busy to the end of the call.
constexpr size_t kRowGrain = 2048;

class ParallelRows final : public ChunkRunner {
public:
    void run(size_t count, const std::function<void(size_t, size_t)>& body) const override {
        // Isolated: a thread waiting for the pieces takes no other scale meanwhile, which would hold
        // up the rest of this one.
        nq::utils::ParallelFor(count, kRowGrain, body, nq::utils::Partition::Simple);
    }
};

}  // namespace

void evaluateWindows(const ScanWorker& worker, CandidateIterator first, CandidateIterator last,
                     UpdateScoreLogic logic) {
    if (worker.rows)
        if (const auto* cascade = dynamic_cast<const CascadeClassifier*>(worker.classifier)) {
            cascade->evaluateFastOn(first, last, logic, worker.rows);
            return;
        }
    worker.classifier->evaluateFast(first, last, logic);
}

int scaledSide(int side, double s) {
    const double v = static_cast<double>(side) / s;
    if (!std::isfinite(v) || v < 0.5 || v > kMaxScannedSide) return 0;
    return rnd(v);
}

bool pyramidBounded(double minScale, double stpScale, bool multiplicative) {
    if (!(minScale > 0) || !std::isfinite(minScale) || !std::isfinite(stpScale)) return false;
    return multiplicative ? stpScale > 1.0 : stpScale > 0.0;
}

bool scaleWithinLimits(double scale) { return scale >= kMinModelScale && scale <= kMaxModelScale; }

std::vector<double> pyramidScales(double minScale, double maxScale, double stpScale, bool multiplicative, int imgW,
                                  int imgH, int xStepPx, int yStepPx) {
    std::vector<double> list;
    if (!pyramidBounded(minScale, stpScale, multiplicative)) return list;
    size_t visited = 0;
    std::vector<std::int64_t> windows;  // of each kept scale
    for (double s = minScale; s < maxScale && visited < kMaxScales;
         s = multiplicative ? s * stpScale : s + stpScale, ++visited) {
        const int sw = scaledSide(imgW, s), sh = scaledSide(imgH, s);
        // Each side is capped, the area too: a tiny scale would resample to gigabytes.
        const bool affordable = static_cast<std::int64_t>(sw) * sh <= kMaxScannedArea;
        if (!(sw > 0 && sh > 0 && sw >= xStepPx && sh >= yStepPx && affordable)) continue;
        list.push_back(s);
        windows.push_back(static_cast<std::int64_t>(sw / std::max(1, xStepPx)) * (sh / std::max(1, yStepPx)));
    }
    // Within the window budget the coarse scales come first: the finest ones beyond it are left out.
    std::int64_t total = 0;
    size_t first = list.size();
    while (first > 0 && total + windows[first - 1] <= kMaxPyramidWindows) total += windows[--first];
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(first));
    return list;
}

void resampleInto(ScaledImage& scaled, const MinImg* image, int scaledImageWd, int scaledImageHt, ImagePool& pool,
                  const KitCallSite& site) {
    MinImg& scaledImage = scaled.img;
    NQ_THROW_IF_CALL_FAILED_AS(site.function, site.allocationLine,
                               CloneResizedMinImagePrototype(&scaledImage, image, scaledImageWd, scaledImageHt));
    NQ_THROW_IF_CALL_FAILED_AS(site.function, site.allocationLine + 1, ScaleImage(&scaledImage, image, QO_PIXEL));
    NQ_THROW_IF_CALL_FAILED_AS(site.function, site.allocationLine + 2, pool.update(&scaledImage));
}

struct WorkerCache::Owned {
    std::unique_ptr<Classifier, ClassifierDeleter> clone;
    std::unique_ptr<ImagePool, PoolDeleter> pool;
    ScanWorker worker;
};

WorkerCache::WorkerCache() = default;
WorkerCache::~WorkerCache() = default;

ScanWorker& WorkerCache::acquire(const Classifier& classifier, const ChunkRunner* rows) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (source_ != &classifier) {
            idle_.clear();
            all_.clear();
            source_ = &classifier;
        }
        if (!idle_.empty()) {
            ScanWorker* w = idle_.back();
            idle_.pop_back();
            w->rows = rows;
            return *w;
        }
    }
    auto owned = std::make_unique<Owned>();
    owned->clone.reset(classifier.clone());
    owned->pool.reset(ImagePool::create());
    owned->clone->prepare(owned->pool.get());
    owned->worker.classifier = owned->clone.get();
    owned->worker.pool = owned->pool.get();
    owned->worker.rows = rows;
    ScanWorker& w = owned->worker;
    const std::lock_guard<std::mutex> lock(mutex_);
    all_.push_back(std::move(owned));
    return w;
}

void WorkerCache::release(ScanWorker& worker) {
    const std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(&worker);
}

std::vector<Rect<int>> scanScales(const Classifier& classifier, const std::vector<double>& scales, int numThreads,
                                  bool parallel, const ScaleScan& scan, WorkerCache* cache) {
    std::vector<std::vector<Rect<int>>> lists(scales.size());
    const size_t threads = numThreads == 0 ? 1 : static_cast<size_t>(static_cast<unsigned>(numThreads));
    const size_t workers = std::max<size_t>(1, parallel ? std::min(scales.size(), threads) : 1);
    const ParallelRows parallelRows;
    const ChunkRunner* rows = parallel && threads > 1 && workers == 1 ? &parallelRows : nullptr;
    WorkerCache local;
    WorkerCache& set = cache ? *cache : local;
    const auto scanOne = [&set, &scan, &classifier, rows](double s, std::vector<Rect<int>>& out) {
        ScanWorker& w = set.acquire(classifier, rows);
        struct Release {
            WorkerCache& set;
            ScanWorker& w;
            ~Release() { set.release(w); }
        } release{set, w};
        scan(s, w, out);
    };
    {
        // At most `workers` scales at a time: each task takes the next scale not yet taken, so a
        // long scale does not hold the others back.
        std::atomic<size_t> next{0};
        const auto drain = [&] {
            for (size_t i = next++; i < scales.size(); i = next++) scanOne(scales[i], lists[i]);
        };
        if (parallel && workers > 1) {
            // In the caller's arena (a new one per call cost more than a small scale's scan).
            nq::utils::RunTogether(workers, [&drain](size_t) { drain(); });
        } else {
            drain();
        }
    }
    size_t total = 0;
    for (const auto& l : lists) total += l.size();
    std::vector<Rect<int>> rects;
    rects.reserve(total);
    for (const auto& l : lists) rects.insert(rects.end(), l.begin(), l.end());
    return rects;
}

void clipToImage(DetectionList& clusters, int imgW, int imgH) {
    for (auto& c : clusters) {
        c.width -= std::max(0, c.x + c.width - imgW);
        c.height -= std::max(0, c.y + c.height - imgH);
    }
}

}  // namespace objed::detail

#include "engine/objed/SimpleDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "engine/json/Emitter.h"
#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/Rect.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/utils/TaskGroup.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

namespace objed {
namespace {

constexpr double kMaxScannedSide = 32767;

int rnd(double v) { return static_cast<int>(roundHalfAway(v)); }

// A scaled side that a scan can hold in 16-bit candidates; 0 when it cannot.
int scaledSide(int side, double s) {
    const double v = static_cast<double>(side) / s;
    if (!std::isfinite(v) || v < 0.5 || v > kMaxScannedSide) return 0;
    return rnd(v);
}

struct PoolDeleter {
    void operator()(ImagePool* p) const { ImagePool::destroy(p); }
};
struct ClassifierDeleter {
    void operator()(Classifier* c) const {
        Classifier::destroy(c);
        delete c;  // a clone of a foreign kind that destroy leaves alone
    }
};

struct ScaledImage {
    MinImg img;
    ~ScaledImage() { FreeMinImage(&img); }
};

struct ScanSettings {
    int w, h, xStepPx, yStepPx, leftPx, rightPx, topPx, bottomPx;
};

void scanScale(double s, const MinImg* image, const ScanSettings& k, const Classifier& classifier, ImagePool& pool,
               std::vector<Rect<int>>& out) {
    const int scaledImageWd = scaledSide(image->width, s);
    const int scaledImageHt = scaledSide(image->height, s);
    ScaledImage scaled;
    MinImg& scaledImage = scaled.img;
    NQ_THROW_IF_CALL_FAILED(CloneResizedMinImagePrototype(&scaledImage, image, scaledImageWd, scaledImageHt));
    NQ_THROW_IF_CALL_FAILED(ScaleImage(&scaledImage, image, QO_PIXEL));
    NQ_THROW_IF_CALL_FAILED(pool.update(&scaledImage));

    const int hw = k.w / 2, hh = k.h / 2;
    std::vector<ObjectCandidate> candidates;
    candidates.reserve(static_cast<size_t>(scaledImageWd / k.xStepPx) * static_cast<size_t>(scaledImageHt / k.yStepPx));
    for (int cy = hh; cy < scaledImageHt - hh; cy += k.yStepPx)
        for (int cx = hw; cx < scaledImageWd - hw; cx += k.xStepPx) candidates.emplace_back(cx, cy, 0.f);
    if (candidates.empty()) return;
    classifier.evaluateFast(candidates.begin(), candidates.end(), Set);
    const auto positiveEnd =
        std::stable_partition(candidates.begin(), candidates.end(), ObjectCandidate::IsScorePositive);

    out.reserve(static_cast<size_t>(positiveEnd - candidates.begin()));
    const int width = rnd((k.w - k.leftPx - k.rightPx) * s);
    const int height = rnd((k.h - k.topPx - k.bottomPx) * s);
    for (auto c = candidates.begin(); c != positiveEnd; ++c)
        out.emplace_back(rnd((c->x - hw + k.leftPx) * s), rnd((c->y - hh + k.topPx) * s), width, height);
}

}  // namespace

SimpleDetector::SimpleDetector(const pb::objed::Detector& message, const std::string& directory)
    : pool_(ImagePool::create()) {
    classifier_ = Classifier::createFromProtobuf(message.has_classifier() ? message.classifier() : pb::objed::Classifier(),
                                                 directory);
    if (!classifier_) return;
    classifier_->prepare(pool_);
    leftMargin_ = message.leftmargin();
    rightMargin_ = message.rightmargin();
    topMargin_ = message.topmargin();
    bottomMargin_ = message.bottommargin();
    xStep_ = message.xstep();
    yStep_ = message.ystep();
    if (xStep_ < 0 || yStep_ < 0) return;
    if (message.has_minscale()) minScale_ = message.minscale();
    if (message.has_maxscale()) maxScale_ = message.maxscale();
    if (message.has_stpscale()) stpScale_ = message.stpscale();
    if (message.has_multiplicativestpscale()) multiplicativeStpScale_ = message.multiplicativestpscale();
    if (message.has_mergeincluded()) mergeIncluded_ = message.mergeincluded();
    if (message.has_overlap()) overlap_ = message.overlap();
    if (message.has_numthreads()) numThreads_ = message.numthreads();
}

SimpleDetector::~SimpleDetector() {
    Classifier::destroy(classifier_);
    delete classifier_;
    if (ownsPool_) ImagePool::destroy(pool_);
}

bool SimpleDetector::isScanBounded(const pb::objed::Detector& m) {
    const double minScale = m.has_minscale() ? m.minscale() : 1.0;
    const double maxScale = m.has_maxscale() ? m.maxscale() : 1.0;
    const double stp = m.has_stpscale() ? m.stpscale() : 1.1;
    const bool multiplicative = m.has_multiplicativestpscale() ? m.multiplicativestpscale() : true;
    if (!(minScale > 0) || !std::isfinite(minScale) || std::isnan(maxScale) || !std::isfinite(stp)) return false;
    if (!std::isfinite(maxScale) && maxScale > 0) return false;
    return multiplicative ? stp > 1.0 : stp > 0.0;
}

std::vector<double> SimpleDetector::scales(int imgW, int imgH, int xStepPx, int yStepPx) const {
    std::vector<double> list;
    // The factory refuses unbounded models; a directly built one scans nothing rather than forever.
    const bool bounded = minScale_ > 0 && (multiplicativeStpScale_ ? stpScale_ > 1.0 : stpScale_ > 0.0);
    if (!bounded) return list;
    for (double s = minScale_; s < maxScale_; s = multiplicativeStpScale_ ? s * stpScale_ : s + stpScale_) {
        const int sw = scaledSide(imgW, s), sh = scaledSide(imgH, s);
        if (sw > 0 && sh > 0 && sw >= xStepPx && sh >= yStepPx) list.push_back(s);
        if (list.size() > 100000) break;  // far beyond any real pyramid
    }
    return list;
}

DetectionList SimpleDetector::detect(const MinImg* image, bool parallel) {
    if (!pool_ || !classifier_ || !image) return {};
    NQ_THROW_IF_CALL_FAILED(AssureMinImageIsValid(image));
    ScanSettings k{};
    k.w = classifier_->width();
    k.h = classifier_->height();
    k.xStepPx = std::max(1, rnd(k.w * xStep_));
    k.yStepPx = std::max(1, rnd(k.h * yStep_));
    k.leftPx = rnd(k.w * leftMargin_);
    k.rightPx = rnd(k.w * rightMargin_);
    k.topPx = rnd(k.h * topMargin_);
    k.bottomPx = rnd(k.h * bottomMargin_);
    const std::vector<double> scaleList = scales(image->width, image->height, k.xStepPx, k.yStepPx);
    std::vector<std::vector<Rect<int>>> lists(scaleList.size());

    // numThreads is a count: 0 acts as 1, a negative value as "as many as there are scales".
    const size_t threads = numThreads_ == 0 ? 1 : static_cast<size_t>(static_cast<unsigned>(numThreads_));
    const size_t workers = std::max<size_t>(1, parallel ? std::min(scaleList.size(), threads) : 1);
    std::vector<std::unique_ptr<Classifier, ClassifierDeleter>> clones;
    std::vector<std::unique_ptr<ImagePool, PoolDeleter>> pools;
    for (size_t i = 0; i < workers && !scaleList.empty(); ++i) {
        clones.emplace_back(classifier_->clone());
        pools.emplace_back(ImagePool::create());
        clones.back()->prepare(pools.back().get());
    }
    {
        nq::utils::parallel_internal::TbbParallelUtils::TaskGroup group(-1);
        for (size_t first = 0; first < scaleList.size(); first += workers) {
            const size_t last = std::min(scaleList.size(), first + workers);
            for (size_t i = first; i < last; ++i) {
                Classifier* clone = clones[i % workers].get();
                ImagePool* pool = pools[i % workers].get();
                std::vector<Rect<int>>* out = &lists[i];
                const double s = scaleList[i];
                if (parallel)
                    group.Run([s, image, k, clone, pool, out] { scanScale(s, image, k, *clone, *pool, *out); });
                else
                    scanScale(s, image, k, *clone, *pool, *out);
            }
            if (parallel) group.Wait();
        }
    }
    std::vector<Rect<int>> rects;
    for (const auto& l : lists) rects.insert(rects.end(), l.begin(), l.end());
    DetectionList clusters = cluster<int>(rects, overlap_);
    if (mergeIncluded_) clusters = mergeIncluded<int>(clusters);
    for (auto& c : clusters) {
        c.width -= std::max(0, c.x + c.width - image->width);
        c.height -= std::max(0, c.y + c.height - image->height);
    }
    return clusters;
}

std::string SimpleDetector::type() const { return "simpleDetector"; }

Detector* SimpleDetector::clone() const {
    auto* copy = new SimpleDetector();
    copy->ownsPool_ = ownsPool_;
    copy->pool_ = ownsPool_ ? ImagePool::create() : pool_;
    copy->classifier_ = classifier_ ? classifier_->clone() : nullptr;
    if (copy->classifier_) copy->classifier_->prepare(copy->pool_);
    copy->minScale_ = minScale_;
    copy->maxScale_ = maxScale_;
    copy->stpScale_ = stpScale_;
    copy->leftMargin_ = leftMargin_;
    copy->rightMargin_ = rightMargin_;
    copy->topMargin_ = topMargin_;
    copy->bottomMargin_ = bottomMargin_;
    copy->xStep_ = xStep_;
    copy->yStep_ = yStep_;
    copy->mergeIncluded_ = mergeIncluded_;
    copy->overlap_ = overlap_;
    copy->multiplicativeStpScale_ = multiplicativeStpScale_;
    copy->numThreads_ = numThreads_;
    return copy;
}

void SimpleDetector::setImagePool(ImagePool* pool) {
    if (ownsPool_) ImagePool::destroy(pool_);
    pool_ = pool;
    ownsPool_ = false;
    if (classifier_) classifier_->prepare(pool_);
}

void SimpleDetector::resetImagePool() {
    if (ownsPool_) ImagePool::destroy(pool_);
    pool_ = ImagePool::create();
    ownsPool_ = true;
    if (classifier_) classifier_->prepare(pool_);
}

int SimpleDetector::serialize(std::ostream& stream) const { return serializeDetectorToStream(*this, stream); }

int SimpleDetector::serialize(nq::yajl::Emitter& e) const {
    nq::yajl::Emitter::MapScope map(e);
    e.EmitValueString("type", type());
    e.EmitValueDouble("leftMargin", leftMargin_);
    e.EmitValueDouble("rightMargin", rightMargin_);
    e.EmitValueDouble("topMargin", topMargin_);
    e.EmitValueDouble("bottomMargin", bottomMargin_);
    e.EmitValueDouble("xStep", xStep_);
    e.EmitValueDouble("yStep", yStep_);
    e.EmitValueDouble("minScale", minScale_);
    e.EmitValueDouble("maxScale", maxScale_);
    e.EmitValueDouble("stpScale", stpScale_);
    e.EmitValueBoolean("mergeIncluded", mergeIncluded_);
    e.EmitValueDouble("overlap", overlap_);
    e.EmitValueBoolean("multiplicativeStpScale", multiplicativeStpScale_);
    e.EmitValueInt("numThreads", numThreads_);
    if (!classifier_) return 0;
    e.EmitKey("classifier");
    const int status = classifier_->serialize(e);
    return status < 0 ? status : 0;
}

pb::objed::Detector SimpleDetector::serializeToProtobuf() const {
    pb::objed::Detector m;
    m.set_type(type());
    if (classifier_) *m.mutable_classifier() = classifier_->serializeToProtobuf();
    m.set_leftmargin(leftMargin_);
    m.set_rightmargin(rightMargin_);
    m.set_topmargin(topMargin_);
    m.set_bottommargin(bottomMargin_);
    m.set_xstep(xStep_);
    m.set_ystep(yStep_);
    m.set_minscale(minScale_);
    m.set_maxscale(maxScale_);
    m.set_stpscale(stpScale_);
    m.set_mergeincluded(mergeIncluded_);
    m.set_overlap(overlap_);
    m.set_multiplicativestpscale(multiplicativeStpScale_);
    m.set_numthreads(numThreads_);
    return m;
}

}  // namespace objed

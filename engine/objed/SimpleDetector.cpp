#include "engine/objed/SimpleDetector.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#include "engine/json/Emitter.h"
#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/PyramidScan.h"
#include "engine/objed/Rect.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

namespace objed {
namespace {

using detail::rnd;

struct ScanSettings {
    int w, h, xStepPx, yStepPx, leftPx, rightPx, topPx, bottomPx;
};

void scanScale(double s, const MinImg* image, const ScanSettings& k, const Classifier& classifier, ImagePool& pool,
               std::vector<Rect<int>>& out) {
    const int sw = detail::scaledSide(image->width, s);
    const int sh = detail::scaledSide(image->height, s);
    detail::ScaledImage scaled;
    detail::resampleInto(scaled, image, sw, sh, pool);

    const int hw = k.w / 2, hh = k.h / 2;
    std::vector<ObjectCandidate> candidates;
    candidates.reserve(static_cast<size_t>(sw / k.xStepPx) * static_cast<size_t>(sh / k.yStepPx));
    for (int cy = hh; cy < sh - hh; cy += k.yStepPx)
        for (int cx = hw; cx < sw - hw; cx += k.xStepPx) candidates.emplace_back(cx, cy, 0.f);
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
    return detail::pyramidBounded(m.has_minscale() ? m.minscale() : 1.0, m.has_stpscale() ? m.stpscale() : 1.1,
                                  m.has_multiplicativestpscale() ? m.multiplicativestpscale() : true) &&
           !std::isnan(m.maxscale());
}

std::vector<double> SimpleDetector::scales(int imgW, int imgH, int xStepPx, int yStepPx) const {
    return detail::pyramidScales(minScale_, maxScale_, stpScale_, multiplicativeStpScale_, imgW, imgH, xStepPx,
                                 yStepPx);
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
    const std::vector<Rect<int>> rects = detail::scanScales(
        *classifier_, scaleList, numThreads_, parallel,
        [image, &k](double s, const Classifier& clone, ImagePool& pool, std::vector<Rect<int>>& out) {
            scanScale(s, image, k, clone, pool, out);
        });
    DetectionList clusters = cluster<int>(rects, overlap_);
    if (mergeIncluded_) clusters = mergeIncluded<int>(clusters);
    detail::clipToImage(clusters, image->width, image->height);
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

#include "engine/objed/YScaleDetector.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "engine/json/Emitter.h"
#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/PyramidScan.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

namespace objed {
namespace {

using detail::rnd;

constexpr double kMaxScannedSide = 32767;
constexpr size_t kMaxBands = 100000;

}  // namespace

YScaleDetector::YScaleDetector(const pb::objed::Detector& message, const std::string& directory)
    : pool_(ImagePool::create()) {
    classifier_ = Classifier::createFromProtobuf(message.has_classifier() ? message.classifier() : pb::objed::Classifier(),
                                                 directory);
    if (!classifier_) return;
    classifier_->prepare(pool_);
    const int w = classifier_->width(), h = classifier_->height();
    leftPx_ = rnd(w * message.leftmargin());
    rightPx_ = rnd(w * message.rightmargin());
    topPx_ = rnd(h * message.topmargin());
    bottomPx_ = rnd(h * message.bottommargin());
    xStepPx_ = rnd(std::max(w * message.xstep(), 1.0));
    yStepPx_ = rnd(std::max(h * message.ystep(), 1.0));
    if (message.yrange_size() >= 2) {
        y0_ = message.yrange(0) > 0 ? message.yrange(0) : 0;
        y1_ = message.yrange(1) > y0_ ? message.yrange(1) : y0_;
    }
    yStp_ = message.ystp() > 1 ? message.ystp() : 1;
    if (message.yscalerange_size() >= 2) {
        y0Scale_ = message.yscalerange(0) > 0 ? message.yscalerange(0) : 0;
        y1Scale_ = message.yscalerange(1) > 0 ? message.yscalerange(1) : 0;
    }
    if (message.has_mergeincluded()) mergeIncluded_ = message.mergeincluded();
    if (message.has_overlap()) overlap_ = message.overlap();
}

YScaleDetector::~YScaleDetector() {
    Classifier::destroy(classifier_);
    delete classifier_;
    if (ownsPool_) ImagePool::destroy(pool_);
}

bool YScaleDetector::isScanBounded(const pb::objed::Detector& m) {
    if (m.yrange_size() < 2 || m.yscalerange_size() < 2) return false;
    const double y0 = m.yrange(0) > 0 ? m.yrange(0) : 0;
    const double y1 = m.yrange(1) > y0 ? m.yrange(1) : y0;
    if (!std::isfinite(y0) || !std::isfinite(y1)) return false;
    if (y0 < y1 && (!(y0 > 0) || !(m.ystp() > 1) || !std::isfinite(m.ystp()))) return false;
    return true;
}

std::vector<double> YScaleDetector::bandRows() const {
    std::vector<double> rows;
    if (!(y0_ < y1_) || !(y0_ > 0) || !(yStp_ > 1)) return rows;
    for (double y = y0_; y < y1_ && rows.size() < kMaxBands; y *= yStp_) rows.push_back(y);
    return rows;
}

DetectionList YScaleDetector::detect(const MinImg* image, bool) {
    std::lock_guard lock(detectMutex_);
    if (!pool_ || !classifier_ || !image) return {};
    const int w = classifier_->width(), h = classifier_->height();
    const int hw = w / 2, hh = h / 2;
    std::vector<Rect<int>> rects;
    const std::vector<double> rows = bandRows();
    if (!rows.empty()) {
        const double k = (y1Scale_ - y0Scale_) / (y1_ - y0_);
        const double c = (y1_ * y0Scale_ - y0_ * y1Scale_) / (y1_ - y0_);
        const int imgW = image->width, imgH = image->height;
        for (double y : rows) {
            const int row = rnd(imgH * y);
            const double s = k * y + c;
            if (!(s > 0) || !std::isfinite(s)) continue;
            const int top = std::max(0, rnd(row / yStp_ - h * s));
            const int bottom = std::min(imgH - 1, rnd(row * yStp_ + h * s));
            if (top > bottom) continue;
            const double bw = (imgW) / s, bh = (bottom - top + 1) / s;
            if (!(bw >= w) || !(bh >= h) || bw > kMaxScannedSide || bh > kMaxScannedSide) continue;
            const int bandWd = rnd(bw), bandHt = rnd(bh);
            if (w > bandWd || h > bandHt) continue;

            MinImg band{};
            NQ_THROW_IF_CALL_FAILED(GetMinImageRegion(&band, image, 0, top, imgW, bottom - top + 1));
            detail::ScaledImage scaled;
            detail::resampleInto(scaled, &band, bandWd, bandHt, *pool_);
            for (int cy = hh; cy < bandHt - hh; cy += yStepPx_)
                for (int cx = hw; cx < bandWd - hw; cx += xStepPx_) {
                    float score = 0.f;
                    if (classifier_->evaluate(&score, cx, cy) && score > 0)
                        rects.emplace_back(rnd((cx - hw + leftPx_) * s), rnd((cy - hh + topPx_) * s + top),
                                           rnd((w - leftPx_ - rightPx_) * s), rnd((h - topPx_ - bottomPx_) * s));
                }
        }
    }
    DetectionList clusters = cluster<int>(rects, overlap_);
    if (mergeIncluded_) clusters = mergeIncluded<int>(clusters);
    return clusters;
}

std::string YScaleDetector::type() const { return "yScaleDetector"; }

Detector* YScaleDetector::clone() const {
    auto* copy = new YScaleDetector();
    copy->ownsPool_ = ownsPool_;
    copy->pool_ = ownsPool_ ? ImagePool::create() : pool_;
    copy->classifier_ = classifier_ ? classifier_->clone() : nullptr;
    if (copy->classifier_) copy->classifier_->prepare(copy->pool_);
    copy->y0_ = y0_;
    copy->y1_ = y1_;
    copy->yStp_ = yStp_;
    copy->y0Scale_ = y0Scale_;
    copy->y1Scale_ = y1Scale_;
    copy->leftPx_ = leftPx_;
    copy->rightPx_ = rightPx_;
    copy->topPx_ = topPx_;
    copy->bottomPx_ = bottomPx_;
    copy->xStepPx_ = xStepPx_;
    copy->yStepPx_ = yStepPx_;
    copy->mergeIncluded_ = mergeIncluded_;
    copy->overlap_ = overlap_;
    return copy;
}

void YScaleDetector::setImagePool(ImagePool* pool) {
    if (ownsPool_) ImagePool::destroy(pool_);
    pool_ = pool;
    ownsPool_ = false;
    if (classifier_) classifier_->prepare(pool_);
}

void YScaleDetector::resetImagePool() {
    if (ownsPool_) ImagePool::destroy(pool_);
    pool_ = ImagePool::create();
    ownsPool_ = true;
    if (classifier_) classifier_->prepare(pool_);
}

int YScaleDetector::serialize(std::ostream& stream) const { return serializeDetectorToStream(*this, stream); }

int YScaleDetector::serialize(nq::yajl::Emitter& e) const {
    const double w = classifier_ ? classifier_->width() : 0, h = classifier_ ? classifier_->height() : 0;
    nq::yajl::Emitter::MapScope map(e);
    e.EmitValueString("type", type());
    e.EmitValueDouble("leftMargin", leftPx_ / w);
    e.EmitValueDouble("rightMargin", rightPx_ / w);
    e.EmitValueDouble("topMargin", topPx_ / h);
    e.EmitValueDouble("bottomMargin", bottomPx_ / h);
    e.EmitValueDouble("y0", y0_);
    e.EmitValueDouble("y1", y1_);
    e.EmitValueDouble("yStp", yStp_);
    e.EmitValueDouble("y0Scale", y0Scale_);
    e.EmitValueDouble("y1Scale", y1Scale_);
    e.EmitValueDouble("xStep", xStepPx_ / w);
    e.EmitValueDouble("yStep", yStepPx_ / h);
    e.EmitValueBoolean("mergeIncluded", mergeIncluded_);
    e.EmitValueDouble("overlap", overlap_);
    if (!classifier_) return 0;
    e.EmitKey("classifier");
    const int status = classifier_->serialize(e);
    return status < 0 ? status : 0;
}

pb::objed::Detector YScaleDetector::serializeToProtobuf() const {
    pb::objed::Detector m;
    m.set_type(type());
    if (!classifier_) return m;
    const double w = classifier_->width(), h = classifier_->height();
    *m.mutable_classifier() = classifier_->serializeToProtobuf();
    m.set_leftmargin(leftPx_ / w);
    m.set_rightmargin(rightPx_ / w);
    m.set_topmargin(topPx_ / h);
    m.set_bottommargin(bottomPx_ / h);
    m.set_xstep(xStepPx_ / w);
    m.set_ystep(yStepPx_ / h);
    m.set_mergeincluded(mergeIncluded_);
    m.set_overlap(overlap_);
    m.add_yrange(y0_);
    m.add_yrange(y1_);
    m.add_yscalerange(y0Scale_);
    m.add_yscalerange(y1Scale_);
    m.set_ystp(yStp_);
    return m;
}

}  // namespace objed

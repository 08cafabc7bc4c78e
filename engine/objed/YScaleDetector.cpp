/*
 * Scans an image in horizontal bands, each resampled by a scale that depends linearly on its row,
 * so the window can follow objects whose size changes with height in the picture. The constructor
 * turns the model's fractions into clamped window pixels, bandRows lists the rows, and detect cuts
 * out, resamples and scans one band per row before clustering the hits of all bands together. The
 * serializers turn the pixel settings back into fractions of the classifier window. isScanBounded
 * checks a raw message and needs no detector object.
 */
#include "engine/objed/YScaleDetector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "engine/json/Emitter.h"
#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/detail/PyramidScan.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

namespace objed {
namespace {

using detail::rnd;

constexpr double kMaxScannedSide = 32767;
// Bounds the row list when yStp is barely above 1 and the rows hardly advance.
constexpr size_t kMaxBands = 100000;

}  // namespace

YScaleDetector::YScaleDetector(const pb::objed::Detector& message, const std::string& directory) : YScaleDetector() {
    if (!core_.buildClassifier(message, directory)) return;
    const int w = core_.classifier->width(), h = core_.classifier->height();
    Bands& b = bands_;
    b.leftPx = rnd(w * message.leftmargin());
    b.rightPx = rnd(w * message.rightmargin());
    b.topPx = rnd(h * message.topmargin());
    b.bottomPx = rnd(h * message.bottommargin());
    // The lower limit of 1 pixel keeps the scan loops moving. For a window 20 wide, an xstep of
    // 0.1 gives 2 pixels, and 0.02 gives 0.4, which is raised to 1.
    b.xStepPx = rnd(std::max(w * message.xstep(), 1.0));
    b.yStepPx = rnd(std::max(h * message.ystep(), 1.0));
    if (message.yrange_size() >= 2) {
        // Negative and NaN values become 0, and a y1 not above y0 becomes y0, which makes the
        // range empty.
        b.y0 = message.yrange(0) > 0 ? message.yrange(0) : 0;
        b.y1 = message.yrange(1) > b.y0 ? message.yrange(1) : b.y0;
    }
    b.yStp = message.ystp() > 1 ? message.ystp() : 1;
    if (message.yscalerange_size() >= 2) {
        b.y0Scale = message.yscalerange(0) > 0 ? message.yscalerange(0) : 0;
        b.y1Scale = message.yscalerange(1) > 0 ? message.yscalerange(1) : 0;
    }
    // A field absent from the message leaves the core's default in place.
    if (message.has_mergeincluded()) core_.mergeIncluded = message.mergeincluded();
    if (message.has_overlap()) core_.overlap = message.overlap();
}

void YScaleDetector::copyOwnSettings(PyramidDetector& copy) const {
    // The cast relies on emptyCopy creating a YScaleDetector. The mutex is not copied: each
    // detector locks its own.
    static_cast<YScaleDetector&>(copy).bands_ = bands_;
}

bool YScaleDetector::isScanBounded(const pb::objed::Detector& m) {
    if (m.yrange_size() < 2 || m.yscalerange_size() < 2) return false;
    // Clamped the same way as in the constructor, so the check judges the range that would really
    // be scanned. An empty range passes whatever its step, as it yields no rows.
    const double y0 = m.yrange(0) > 0 ? m.yrange(0) : 0;
    const double y1 = m.yrange(1) > y0 ? m.yrange(1) : y0;
    if (!std::isfinite(y0) || !std::isfinite(y1)) return false;
    if (y0 < y1 && (!(y0 > 0) || !(m.ystp() > 1) || !std::isfinite(m.ystp()))) return false;
    // Zero or less scans no band; a positive scale must lie within the detector's limits.
    for (const double scale : {m.yscalerange(0), m.yscalerange(1)})
        if (std::isnan(scale) || (scale > 0 && !detail::scaleWithinLimits(scale))) {
            std::fprintf(stderr, "Refused detector model: y-scale %g is outside %g .. %g\n", scale,
                         detail::kMinModelScale, detail::kMaxModelScale);
            return false;
        }
    return true;
}

std::vector<double> YScaleDetector::bandRows() const {
    std::vector<double> rows;
    // The comparisons are negated so that NaN settings also end here with no rows.
    if (!(bands_.y0 < bands_.y1) || !(bands_.y0 > 0) || !(bands_.yStp > 1)) return rows;
    // Rows grow geometrically: y0 = 0.25, y1 = 0.9 and yStp = 1.5 give 0.25, 0.375, 0.5625 and
    // 0.84375.
    for (double y = bands_.y0; y < bands_.y1 && rows.size() < kMaxBands; y *= bands_.yStp) rows.push_back(y);
    return rows;
}

namespace {
// The operation failure messages name.
constexpr std::string_view kYScaleDetect =
    "virtual objed::DetectionList objed::YScaleDetector::detect(const MinImg *, bool)";
}  // namespace

DetectionList YScaleDetector::detect(const MinImg* image, bool) {
    std::lock_guard lock(detectMutex_);
    const Bands& b = bands_;
    if (!core_.pool || !core_.classifier || !image) return {};
    const int w = core_.classifier->width(), h = core_.classifier->height();
    const int hw = w / 2, hh = h / 2;
    std::vector<Rect<int>> rects;
    const std::vector<double> rows = bandRows();
    if (!rows.empty()) {
        // The line s = k * y + c through (y0, y0Scale) and (y1, y1Scale). Rows exist only if y0 <
        // y1, so the divisor is not zero. With y from 0.25 to 0.75 and scales from 1 to 2, k = 2
        // and c = 0.5, so y = 0.5 gets s = 1.5.
        const double k = (b.y1Scale - b.y0Scale) / (b.y1 - b.y0);
        const double c = (b.y1 * b.y0Scale - b.y0 * b.y1Scale) / (b.y1 - b.y0);
        const int imgW = image->width, imgH = image->height;
        for (double y : rows) {
            const int row = rnd(imgH * y);
            const double s = k * y + c;
            // Must come before the divisions by s below.
            if (!(s > 0) || !std::isfinite(s)) continue;
            // The band reaches one row step up and down plus a scaled window height, clipped to
            // the image. With imgH = 480, y = 0.5, yStp = 1.5, h = 20 and s = 2, row is 240 and
            // the band runs from 160 - 40 = 120 to 360 + 40 = 400. Neighbouring bands overlap, so
            // one object can be hit in several of them.
            const int top = std::max(0, rnd(row / b.yStp - h * s));
            const int bottom = std::min(imgH - 1, rnd(row * b.yStp + h * s));
            if (top > bottom) continue;
            const double bw = imgW / s, bh = (bottom - top + 1) / s;
            // Tested as doubles, before rounding to int, and negated so that NaN is skipped too.
            if (!(bw <= kMaxScannedSide) || !(bh <= kMaxScannedSide)) continue;
            // The band is scanned at its rounded size: that is what must hold a window.
            const int bandWd = rnd(bw), bandHt = rnd(bh);
            if (w > bandWd || h > bandHt) continue;
            if (static_cast<long long>(bandWd) * bandHt > detail::kMaxScannedArea) continue;

            MinImg band{};
            NQ_THROW_IF_CALL_FAILED_AS(kYScaleDetect, __LINE__,
                                       GetMinImageRegion(&band, image, 0, top, imgW, bottom - top + 1));
            detail::ScaledImage scaled;
            detail::resampleInto(scaled, &band, bandWd, bandHt, *core_.pool, {kYScaleDetect, __LINE__});
            for (int cy = hh; cy < bandHt - hh; cy += b.yStepPx)
                for (int cx = hw; cx < bandWd - hw; cx += b.xStepPx) {
                    float score = 0.f;
                    // Hits return to image pixels by scaling; top is added to y alone because the
                    // band spans the full image width. With hh = 10, topPx = 2, s = 2 and top =
                    // 120, cy = 30 gives (30 - 10 + 2) * 2 + 120 = 164.
                    if (core_.classifier->evaluate(&score, cx, cy) && score > 0)
                        rects.emplace_back(rnd((cx - hw + b.leftPx) * s), rnd((cy - hh + b.topPx) * s + top),
                                           rnd((w - b.leftPx - b.rightPx) * s), rnd((h - b.topPx - b.bottomPx) * s));
                }
        }
    }
    // Clustering waits for all bands, so that hits on one object from overlapping bands can be
    // joined.
    DetectionList clusters = cluster<int>(rects, core_.overlap);
    if (core_.mergeIncluded) clusters = mergeIncluded<int>(clusters);
    return clusters;
}

int YScaleDetector::serialize(nq::yajl::Emitter& e) const {
    const Classifier* classifier = core_.classifier;
    const double w = classifier ? classifier->width() : 0, h = classifier ? classifier->height() : 0;
    nq::yajl::Emitter::MapScope map(e);
    e.EmitValueString("type", type());
    // Fractions come from the rounded pixels and may differ from the model's: an xstep of 0.11 on
    // a window 20 wide is kept as 2 pixels and written as 0.1.
    e.EmitValueDouble("leftMargin", bands_.leftPx / w);
    e.EmitValueDouble("rightMargin", bands_.rightPx / w);
    e.EmitValueDouble("topMargin", bands_.topPx / h);
    e.EmitValueDouble("bottomMargin", bands_.bottomPx / h);
    e.EmitValueDouble("y0", bands_.y0);
    e.EmitValueDouble("y1", bands_.y1);
    e.EmitValueDouble("yStp", bands_.yStp);
    e.EmitValueDouble("y0Scale", bands_.y0Scale);
    e.EmitValueDouble("y1Scale", bands_.y1Scale);
    e.EmitValueDouble("xStep", bands_.xStepPx / w);
    e.EmitValueDouble("yStep", bands_.yStepPx / h);
    e.EmitValueBoolean("mergeIncluded", core_.mergeIncluded);
    e.EmitValueDouble("overlap", core_.overlap);
    if (!core_.classifier) return 0;
    e.EmitKey("classifier");
    const int status = core_.classifier->serialize(e);
    return status < 0 ? status : 0;
}

pb::objed::Detector YScaleDetector::serializeToProtobuf() const {
    pb::objed::Detector m;
    m.set_type(type());
    // Without a classifier there is no window size to divide by, so the message carries the type
    // alone.
    if (!core_.classifier) return m;
    const double w = core_.classifier->width(), h = core_.classifier->height();
    *m.mutable_classifier() = core_.classifier->serializeToProtobuf();
    m.set_leftmargin(bands_.leftPx / w);
    m.set_rightmargin(bands_.rightPx / w);
    m.set_topmargin(bands_.topPx / h);
    m.set_bottommargin(bands_.bottomPx / h);
    m.set_xstep(bands_.xStepPx / w);
    m.set_ystep(bands_.yStepPx / h);
    m.set_mergeincluded(core_.mergeIncluded);
    m.set_overlap(core_.overlap);
    // The constructor reads these by position: lower end first, then upper.
    m.add_yrange(bands_.y0);
    m.add_yrange(bands_.y1);
    m.add_yscalerange(bands_.y0Scale);
    m.add_yscalerange(bands_.y1Scale);
    m.set_ystp(bands_.yStp);
    return m;
}

}  // namespace objed

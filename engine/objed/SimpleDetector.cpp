/*
 * Finds objects on one pyramid level at a time: the image is resampled for the level's scale, a
 * fixed-size window is stepped over it, and windows with a positive score are mapped back to
 * source pixels. The constructor fills the shared core with classifier, margins, steps and pyramid
 * settings, in that order. detect passes scanScale to the base class's pyramid driver, which
 * supplies the worker whose pool and candidate buffer the scan reuses.
 */
#include "engine/objed/SimpleDetector.h"

#include <algorithm>
#include <cmath>

#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/Rect.h"
#include "engine/objed/detail/PyramidScan.h"
#include "engine/objed/proto/detector.pb.h"
#include "platform/minimg/MinImg.h"

namespace objed {
namespace {

using detail::rnd;

// The operations failure messages name.
constexpr std::string_view kSimpleDetect =
    "virtual objed::DetectionList objed::SimpleDetector::detect(const MinImg *, bool)";
constexpr unsigned kSimpleDetectLine = 156;
constexpr detail::KitCallSite kScan{
    "auto objed::SimpleDetector::detect(const MinImg *, bool)::(anonymous class)::operator()() const", 213};

void scanScale(double s, const MinImg* image, const detail::WindowPixels& k, detail::ScanWorker& worker,
               std::vector<Rect<int>>& out) {
    const int sw = detail::scaledSide(image->width, s);
    const int sh = detail::scaledSide(image->height, s);
    detail::ScaledImage scaled;
    detail::resampleInto(scaled, image, sw, sh, *worker.pool, kScan);

    // Candidates are window centres, kept half a window away from the borders. With k.w = 20, sw =
    // 100 and a step of 4, cx runs 10, 14, ... 86.
    const int hw = k.w / 2, hh = k.h / 2;
    std::vector<ObjectCandidate>& candidates = worker.candidates;
    candidates.clear();
    candidates.reserve(static_cast<size_t>(sw / k.xStepPx) * static_cast<size_t>(sh / k.yStepPx));
    for (int cy = hh; cy < sh - hh; cy += k.yStepPx)
        for (int cx = hw; cx < sw - hw; cx += k.xStepPx) candidates.emplace_back(cx, cy, 0.f);
    if (candidates.empty()) return;
    detail::evaluateWindows(worker, candidates.begin(), candidates.end(), Set);

    // The positive windows in the order evaluation left them (a stable partition's front).
    const size_t positive =
        static_cast<size_t>(std::count_if(candidates.begin(), candidates.end(), ObjectCandidate::IsScorePositive));
    out.reserve(positive);
    // Margins are cut off in window pixels before scaling, so one size serves the whole level.
    // With k.w = 20, side margins of 2 and s = 1.5 the width is 16 * 1.5 = 24, and a window
    // centred at cx = 14 starts at (14 - 10 + 2) * 1.5 = 9.
    const int width = rnd((k.w - k.leftPx - k.rightPx) * s);
    const int height = rnd((k.h - k.topPx - k.bottomPx) * s);
    for (const ObjectCandidate& c : candidates)
        if (ObjectCandidate::IsScorePositive(c))
            out.emplace_back(rnd((c.x - hw + k.leftPx) * s), rnd((c.y - hh + k.topPx) * s), width, height);
}

}  // namespace

SimpleDetector::SimpleDetector(const pb::objed::Detector& message, const std::string& directory) : SimpleDetector() {
    if (!core_.buildClassifier(message, directory)) return;
    core_.readMargins(message);
    core_.xStep = message.xstep();
    core_.yStep = message.ystep();
    // A negative step leaves the pyramid at its defaults.
    if (core_.xStep < 0 || core_.yStep < 0) return;
    core_.readPyramid(message);
}

std::vector<double> SimpleDetector::scales(int imgW, int imgH, int xStepPx, int yStepPx) const {
    return core_.scales(imgW, imgH, xStepPx, yStepPx);
}

DetectionList SimpleDetector::detect(const MinImg* image, bool parallel) {
    return detectOnPyramid(image, parallel, scanScale, kSimpleDetect, kSimpleDetectLine);
}

}  // namespace objed

#include "engine/objed/LazyDetector.h"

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
constexpr std::string_view kDetect = "virtual objed::DetectionList objed::LazyDetector::detect(const MinImg *, bool)";
constexpr unsigned kDetectLine = 168;
constexpr detail::KitCallSite kScan{
    "auto objed::LazyDetector::detect(const MinImg *, bool)::(anonymous class)::operator()() const", 227};

void scanScale(double s, const MinImg* image, const detail::WindowPixels& k, const Classifier& classifier,
               ImagePool& pool, std::vector<Rect<int>>& out) {
    const int sw = detail::scaledSide(image->width, s);
    const int sh = detail::scaledSide(image->height, s);
    detail::ScaledImage scaled;
    detail::resampleInto(scaled, image, sw, sh, pool, kScan);

    const int hw = k.w / 2, hh = k.h / 2;
    std::vector<ObjectCandidate> coarse;
    coarse.reserve(static_cast<size_t>(sw / k.xRawPx) * static_cast<size_t>(sh / k.yRawPx));
    for (int cy = hh; cy < sh - hh; cy += k.yRawPx)
        for (int cx = hw; cx < sw - hw; cx += k.xRawPx) coarse.emplace_back(cx, cy, 0.f);
    if (coarse.empty()) return;
    classifier.evaluateFast(coarse.begin(), coarse.end(), Set);
    const auto activeEnd = std::stable_partition(coarse.begin(), coarse.end(), ObjectCandidate::IsActive);
    if (activeEnd == coarse.begin()) return;

    const int width = rnd((k.w - k.leftPx - k.rightPx) * s);
    const int height = rnd((k.h - k.topPx - k.bottomPx) * s);
    const auto rectOf = [&](const ObjectCandidate& c) {
        return Rect<int>(rnd((c.x - hw + k.leftPx) * s), rnd((c.y - hh + k.topPx) * s), width, height);
    };
    out.reserve(static_cast<size_t>(activeEnd - coarse.begin()));
    std::vector<ObjectCandidate> fine;
    for (auto c = coarse.begin(); c != activeEnd; ++c) {
        out.push_back(rectOf(*c));
        const auto around =
            LazyDetector::fineCandidates(c->x, c->y, sw, sh, k.w, k.h, k.xRawPx, k.yRawPx, k.xStepPx, k.yStepPx);
        fine.insert(fine.end(), around.begin(), around.end());
    }
    if (fine.empty()) return;
    classifier.evaluateFast(fine.begin(), fine.end(), Set);
    const auto fineEnd = std::stable_partition(fine.begin(), fine.end(), ObjectCandidate::IsActive);
    for (auto c = fine.begin(); c != fineEnd; ++c) out.push_back(rectOf(*c));
}

}  // namespace

LazyDetector::LazyDetector(const pb::objed::Detector& message, const std::string& directory) : LazyDetector() {
    if (!core_.buildClassifier(message, directory)) return;
    const auto positive = [](double v) { return v > 0 ? v : 0.0; };
    core_.readMargins(message);
    core_.xRawStep = positive(message.xrawstep());
    core_.yRawStep = positive(message.yrawstep());
    core_.xStep = positive(message.xstep());
    core_.yStep = positive(message.ystep());
    core_.readPyramid(message);
}

std::vector<ObjectCandidate> LazyDetector::fineCandidates(int cx, int cy, int sw, int sh, int w, int h, int xRawPx,
                                                          int yRawPx, int xStepPx, int yStepPx) {
    // A window centred at c covers c - w/2 .. c - w/2 + w - 1, so it lies inside the scaled image
    // (and its integral) for w/2 <= c <= sw - (w - w/2); for even windows that is sw - w/2.
    std::vector<ObjectCandidate> out;
    const int R = xRawPx / 2, Q = yRawPx / 2;
    for (int dy = -Q; dy <= Q; dy += yStepPx) {
        const int y = cy + dy;
        if (y < h / 2 || y > sh - (h - h / 2)) continue;
        for (int dx = -R; dx <= R; dx += xStepPx) {
            const int x = cx + dx;
            if (x < w / 2 || x > sw - (w - w / 2)) continue;
            out.emplace_back(x, y, 0.f);
        }
    }
    return out;
}

DetectionList LazyDetector::detect(const MinImg* image, bool parallel) {
    return detectOnPyramid(image, parallel, scanScale, kDetect, kDetectLine);
}

}  // namespace objed

/*
 * Scans each scaled copy of the image in two passes: a coarse grid over the whole area, then a
 * finer grid only around the coarse hits. detect hands scanScale to detectOnPyramid as the work
 * for a scale. Candidates are window centres in scaled pixels, and active ones are turned into
 * rectangles in pixels of the original image. The candidate buffers belong to the worker and are
 * reused, so two scans must not use one worker at the same time.
 */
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
constexpr std::string_view kLazyDetect =
    "virtual objed::DetectionList objed::LazyDetector::detect(const MinImg *, bool)";
constexpr unsigned kLazyDetectLine = 168;
constexpr detail::KitCallSite kScan{
    "auto objed::LazyDetector::detect(const MinImg *, bool)::(anonymous class)::operator()() const", 227};

// Here s is the number of original pixels per scaled pixel, so multiplying by it leads back to the
// input image. Hits are appended to out.
void scanScale(double s, const MinImg* image, const detail::WindowPixels& k, detail::ScanWorker& worker,
               std::vector<Rect<int>>& out) {
    const int sw = detail::scaledSide(image->width, s);
    const int sh = detail::scaledSide(image->height, s);
    detail::ScaledImage scaled;
    detail::resampleInto(scaled, image, sw, sh, *worker.pool, kScan);

    const int hw = k.w / 2, hh = k.h / 2;
    std::vector<ObjectCandidate>& coarse = worker.candidates;
    coarse.clear();
    // The raw steps must be at least 1, as they divide here and advance the loops below.
    coarse.reserve(static_cast<size_t>(sw / k.xRawPx) * static_cast<size_t>(sh / k.yRawPx));
    // The upper bounds are exclusive: with sw 100, a window 24 wide and a step of 8, the centres
    // run 12, 20 and so on to 84, ten in a row.
    for (int cy = hh; cy < sh - hh; cy += k.yRawPx)
        for (int cx = hw; cx < sw - hw; cx += k.xRawPx) coarse.emplace_back(cx, cy, 0.f);
    if (coarse.empty()) return;
    detail::evaluateWindows(worker, coarse.begin(), coarse.end(), Set);
    // The active windows are taken in the order evaluation left them (a stable partition's front).
    const size_t active = static_cast<size_t>(std::count_if(coarse.begin(), coarse.end(), ObjectCandidate::IsActive));
    if (active == 0) return;

    // The margins are cut from the trained window before scaling: 24 pixels less 2 on each side at
    // s 1.5 give 30. The size is the same for all hits of this scale.
    const int width = rnd((k.w - k.leftPx - k.rightPx) * s);
    const int height = rnd((k.h - k.topPx - k.bottomPx) * s);
    const auto rectOf = [&](const ObjectCandidate& c) {
        // Goes from the centre to the window's corner, adds the margin and then scales: centre 20,
        // half width 12, margin 2 and s 1.5 give 15.
        return Rect<int>(rnd((c.x - hw + k.leftPx) * s), rnd((c.y - hh + k.topPx) * s), width, height);
    };
    out.reserve(active);
    // A second buffer is needed because coarse is still being walked while the fine candidates are
    // collected.
    std::vector<ObjectCandidate>& fine = worker.fine;
    fine.clear();
    for (const ObjectCandidate& c : coarse) {
        if (!ObjectCandidate::IsActive(c)) continue;
        // A coarse hit is reported whatever the fine pass finds. The fine grid may contain the
        // same centre again, and neighbouring hits may share centres; repeats are not removed, so
        // each active one adds a rectangle.
        out.push_back(rectOf(c));
        LazyDetector::appendFineCandidates(fine, c.x, c.y, sw, sh, k.w, k.h, k.xRawPx, k.yRawPx, k.xStepPx, k.yStepPx);
    }
    if (fine.empty()) return;
    detail::evaluateWindows(worker, fine.begin(), fine.end(), Set);
    for (const ObjectCandidate& c : fine)
        if (ObjectCandidate::IsActive(c)) out.push_back(rectOf(c));
}

}  // namespace

LazyDetector::LazyDetector(const pb::objed::Detector& message, const std::string& directory) : LazyDetector() {
    // When the classifier can't be built, the settings stay as the default constructor left them.
    if (!core_.buildClassifier(message, directory)) return;
    // Negative steps become 0, and so does NaN, because it fails the comparison.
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
    std::vector<ObjectCandidate> out;
    appendFineCandidates(out, cx, cy, sw, sh, w, h, xRawPx, yRawPx, xStepPx, yStepPx);
    return out;
}

void LazyDetector::appendFineCandidates(std::vector<ObjectCandidate>& out, int cx, int cy, int sw, int sh, int w, int h,
                                        int xRawPx, int yRawPx, int xStepPx, int yStepPx) {
    // A window centred at c covers c - w/2 .. c - w/2 + w - 1, so it lies inside the scaled image
    // (and its integral) for w/2 <= c <= sw - (w - w/2); for even windows that is sw - w/2.
    const int R = xRawPx / 2, Q = yRawPx / 2;
    // Covers half a raw step to either side of the hit: a raw step of 8 and a fine step of 2 give
    // offsets -4, -2, 0, 2 and 4. The fine steps must be positive or the loops would not end. A
    // fine step of 3 gives -4, -1 and 2, so the hit's own centre isn't always visited.
    for (int dy = -Q; dy <= Q; dy += yStepPx) {
        const int y = cy + dy;
        if (y < h / 2 || y > sh - (h - h / 2)) continue;
        for (int dx = -R; dx <= R; dx += xStepPx) {
            const int x = cx + dx;
            // For an odd window of 25 in a width of 100 the centres 12 to 87 pass; at 87 the
            // window covers 75 to 99.
            if (x < w / 2 || x > sw - (w - w / 2)) continue;
            out.emplace_back(x, y, 0.f);
        }
    }
}

DetectionList LazyDetector::detect(const MinImg* image, bool parallel) {
    return detectOnPyramid(image, parallel, scanScale, kLazyDetect, kLazyDetectLine);
}

}  // namespace objed

#pragma once
// "lazyDetector": scans each scale of a pyramid coarse to fine: a coarse grid first, then a
// fine grid only around the coarse windows the classifier marked active (cascades mark those
// reaching their last stage). Scales run as the simple detector runs them: concurrent calls are
// safe and the result does not depend on the number of workers.

#include <vector>

#include "engine/objed/ObjectCandidate.h"
#include "engine/objed/PyramidDetector.h"

namespace objed {

class LazyDetector final : public PyramidDetector {
public:
    LazyDetector(const pb::objed::Detector& message, const std::string& directory);

    DetectionList detect(const MinImg* image, bool parallel) override;

    // The fine centres around the coarse centre (cx, cy) of an sw x sh scaled image: offsets
    // -R .. R by xStepPx (R = xRawPx / 2), rows alike, keeping only windows wholly inside.
    static std::vector<ObjectCandidate> fineCandidates(int cx, int cy, int sw, int sh, int w, int h, int xRawPx,
                                                       int yRawPx, int xStepPx, int yStepPx);
    // The same, appended to `out`.
    static void appendFineCandidates(std::vector<ObjectCandidate>& out, int cx, int cy, int sw, int sh, int w, int h,
                                     int xRawPx, int yRawPx, int xStepPx, int yStepPx);

private:
    LazyDetector() : PyramidDetector("lazyDetector", true) {}
    PyramidDetector* emptyCopy() const override { return new LazyDetector(); }
};

}  // namespace objed

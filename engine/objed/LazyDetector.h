#pragma once
// "lazyDetector": scans each scale of a pyramid coarse to fine: a coarse grid first, then a
// fine grid only around the coarse windows the classifier marked active (cascades mark those
// reaching their last stage). Scales run as the simple detector runs them: concurrent calls are
// safe and the result does not depend on the number of workers.

#include <vector>

#include "engine/objed/Detector.h"
#include "engine/objed/ObjectCandidate.h"
#include "engine/objed/PyramidCore.h"

namespace objed {

class LazyDetector final : public Detector {
public:
    LazyDetector(const pb::objed::Detector& message, const std::string& directory);
    ~LazyDetector() override;
    LazyDetector(const LazyDetector&) = delete;
    LazyDetector& operator=(const LazyDetector&) = delete;

    // False for models whose pyramid would never end (minScale <= 0, stpScale <= 1 multiplied,
    // <= 0 added, or not finite); the factory refuses them.
    static bool isScanBounded(const pb::objed::Detector& message);

    DetectionList detect(const MinImg* image, bool parallel) override;
    std::string type() const override;
    Detector* clone() const override;
    void setImagePool(ImagePool* pool) override;
    void resetImagePool() override;
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Detector serializeToProtobuf() const override;

    // The fine centres around the coarse centre (cx, cy) of an sw x sh scaled image: offsets
    // -R .. R by xStepPx (R = xRawPx / 2), rows alike, keeping only windows wholly inside.
    static std::vector<ObjectCandidate> fineCandidates(int cx, int cy, int sw, int sh, int w, int h, int xRawPx,
                                                       int yRawPx, int xStepPx, int yStepPx);

private:
    LazyDetector() = default;

    detail::PyramidCore core_;
};

}  // namespace objed

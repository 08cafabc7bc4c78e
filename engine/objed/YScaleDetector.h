#pragma once
// "yScaleDetector": scans horizontal bands whose window scale follows the row linearly (y0Scale
// at row fraction y0, y1Scale at y1), stepping rows by the factor yStp. It scans on its own pool,
// so concurrent detect calls are serialised.

#include <mutex>

#include "engine/objed/PyramidDetector.h"

namespace objed {

class YScaleDetector final : public PyramidDetector {
public:
    YScaleDetector(const pb::objed::Detector& message, const std::string& directory);

    // False for band loops that would never end (y0 < y1 with y0 <= 0 or yStp <= 1), and for
    // messages with fewer than two values in yRange or yScaleRange; the factory refuses them.
    static bool isScanBounded(const pb::objed::Detector& message);

    DetectionList detect(const MinImg* image, bool parallel) override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    using PyramidDetector::serialize;
    pb::objed::Detector serializeToProtobuf() const override;

    // The row fractions y whose bands detect scans: y0, y0 * yStp, ... while below y1.
    std::vector<double> bandRows() const;

private:
    // The band settings; the pool, the classifier, mergeIncluded and overlap live in the core.
    struct Bands {
        double y0 = 0, y1 = 0, yStp = 1, y0Scale = 0, y1Scale = 0;
        int leftPx = 0, rightPx = 0, topPx = 0, bottomPx = 0;
        int xStepPx = 1, yStepPx = 1;
    };

    YScaleDetector() : PyramidDetector("yScaleDetector", false) {}
    PyramidDetector* emptyCopy() const override { return new YScaleDetector(); }
    void copyOwnSettings(PyramidDetector& copy) const override;

    Bands bands_;
    std::mutex detectMutex_;
};

}  // namespace objed

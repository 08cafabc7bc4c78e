#pragma once
// "simpleDetector": slides the classifier window over every scale of a pyramid of the whole
// image; the scales of one call run in batches of at most numThreads on a task group, each on
// its worker's own classifier clone and pool, so concurrent calls are safe and the result does
// not depend on the number of workers.

#include <vector>

#include "engine/objed/Detector.h"
#include "engine/objed/PyramidCore.h"

namespace objed {

class SimpleDetector final : public Detector {
public:
    SimpleDetector(const pb::objed::Detector& message, const std::string& directory);
    ~SimpleDetector() override;
    SimpleDetector(const SimpleDetector&) = delete;
    SimpleDetector& operator=(const SimpleDetector&) = delete;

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

    // The scales detect scans for an image of imgW x imgH with pixel steps xStepPx, yStepPx:
    // those whose scaled size is finite, at least one step and at most 32767 pixels.
    std::vector<double> scales(int imgW, int imgH, int xStepPx, int yStepPx) const;

private:
    SimpleDetector() = default;

    detail::PyramidCore core_;
};

}  // namespace objed

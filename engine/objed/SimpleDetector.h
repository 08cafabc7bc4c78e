#pragma once
// "simpleDetector": slides the classifier window over every scale of a pyramid of the whole
// image; the scales of one call run in batches of at most numThreads on a task group, each on
// its worker's own classifier clone and pool, so concurrent calls are safe and the result does
// not depend on the number of workers.

#include <vector>

#include "engine/objed/PyramidDetector.h"

namespace objed {

class SimpleDetector final : public PyramidDetector {
public:
    SimpleDetector(const pb::objed::Detector& message, const std::string& directory);

    DetectionList detect(const MinImg* image, bool parallel) override;

    // The scales detect scans for an image of imgW x imgH with pixel steps xStepPx, yStepPx:
    // those whose scaled size is finite, at least one step and at most 32767 pixels.
    std::vector<double> scales(int imgW, int imgH, int xStepPx, int yStepPx) const;

private:
    SimpleDetector() : PyramidDetector("simpleDetector", false) {}
    PyramidDetector* emptyCopy() const override { return new SimpleDetector(); }
};

}  // namespace objed

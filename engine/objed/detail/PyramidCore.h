#pragma once
// What the simple and lazy detectors share (internal to the object detector): the image pool
// (owned or not), the classifier tree, the pyramid, margin and step settings, and the plumbing
// around them (model reading, clone, pools, JSON and model export, the scan of all scales).

#include <memory>
#include <string>
#include <vector>

#include "engine/objed/Cluster.h"
#include "engine/objed/detail/PyramidScan.h"

namespace pb::objed {
class Detector;
}
namespace nq::yajl {
class Emitter;
}

namespace objed {
class Classifier;
class ImagePool;
}  // namespace objed

namespace objed::detail {

// The settings of one detect call in pixels of the classifier window.
struct WindowPixels {
    int w, h, xRawPx, yRawPx, xStepPx, yStepPx, leftPx, rightPx, topPx, bottomPx;
};

class PyramidCore {
public:
    // Creates and owns a pool.
    PyramidCore();
    ~PyramidCore();
    PyramidCore(const PyramidCore&) = delete;
    PyramidCore& operator=(const PyramidCore&) = delete;

    // False for models whose pyramid would never end (minScale <= 0, stpScale <= 1 multiplied,
    // <= 0 added, or not finite).
    static bool isScanBounded(const pb::objed::Detector& message);

    // Builds the classifier (none when the field is absent or of unknown kind) and prepares it
    // on the pool; false without a classifier.
    bool buildClassifier(const pb::objed::Detector& message, const std::string& directory);
    // The four margins, as stored.
    void readMargins(const pb::objed::Detector& message);
    // Fields 13 to 17, 21 and 22 where present.
    void readPyramid(const pb::objed::Detector& message);

    // Same settings, a prepared classifier clone, and a fresh owned pool when this core owns its
    // pool (else the same pool, not owned).
    void copyInto(PyramidCore& copy) const;
    void setImagePool(ImagePool* pool);
    void resetImagePool();

    // "type", the margins, ["xRawStep", "yRawStep"], "xStep" ... "numThreads", "classifier".
    int emit(nq::yajl::Emitter& e, const std::string& type, bool rawSteps) const;
    void toProtobuf(pb::objed::Detector& m, const std::string& type, bool rawSteps) const;

    bool ready() const { return pool && classifier; }
    WindowPixels pixels() const;
    std::vector<double> scales(int imgW, int imgH, int xStepPx, int yStepPx) const;
    // Runs `scan` over the scales whose images hold a step of xStepPx x yStepPx, then clusters,
    // merges included detections (when asked) and clips them to the image.
    DetectionList detect(const MinImg* image, bool parallel, int xStepPx, int yStepPx, const ScaleScan& scan) const;

    ImagePool* pool = nullptr;
    bool ownsPool = true;
    Classifier* classifier = nullptr;
    bool greyOnly = false;  // the classifier reads the "gray" pool image and no other
    double minScale = 1, maxScale = 1, stpScale = 1.1;
    double leftMargin = 0, rightMargin = 0, topMargin = 0, bottomMargin = 0;
    double xRawStep = 0, yRawStep = 0;  // lazy detector only
    double xStep = 0, yStep = 0;
    bool mergeIncluded = true;
    double overlap = 0.5;
    bool multiplicativeStpScale = true;
    int numThreads = 1;
    // Scan workers kept between detect calls; replaced with the classifier.
    std::unique_ptr<WorkerCache> workers = std::make_unique<WorkerCache>();
};

}  // namespace objed::detail

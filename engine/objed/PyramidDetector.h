#pragma once
// The base of the detectors that scan with one classifier tree on an image pool: it holds the
// pool (owned or not), the tree and the pyramid settings, and does what those kinds do alike
// (pools, clone, JSON and model export of the pyramid settings).

#include <string>
#include <string_view>
#include <vector>

#include "engine/objed/Detector.h"
#include "engine/objed/detail/PyramidCore.h"

namespace objed {

class PyramidDetector : public Detector {
public:
    ~PyramidDetector() override;
    PyramidDetector(const PyramidDetector&) = delete;
    PyramidDetector& operator=(const PyramidDetector&) = delete;

    // False for models whose pyramid would never end (minScale <= 0, stpScale <= 1 multiplied,
    // <= 0 added, or not finite); the factory refuses them.
    static bool isScanBounded(const pb::objed::Detector& message);

    std::string type() const override { return type_; }
    // An empty kind with the same settings, a prepared classifier clone and a fresh owned pool
    // when this one owns its pool (else the same pool, not owned).
    Detector* clone() const override;
    void setImagePool(ImagePool* pool) override;
    void resetImagePool() override;
    int serialize(std::ostream& stream) const override;
    // The pyramid settings (with the raw steps when the kind has them) and the classifier.
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Detector serializeToProtobuf() const override;
    bool scansGrey() const override { return core_.greyOnly; }

protected:
    PyramidDetector(const char* type, bool rawSteps) : type_(type), rawSteps_(rawSteps) {}

    // Scans one scale s of the pyramid into rectangles of the image.
    using ScaleScanFn = void (*)(double s, const MinImg* image, const detail::WindowPixels& k,
                                 detail::ScanWorker& worker, std::vector<Rect<int>>& out);
    // detect() of the pyramid kinds: every scale through `scanScale`, stepping by the raw steps
    // when the kind has them; empty without a classifier or an image.
    // A rejected image names `detectFunction` at `detectLine`, the kind's own detect().
    DetectionList detectOnPyramid(const MinImg* image, bool parallel, ScaleScanFn scanScale,
                                  std::string_view detectFunction, unsigned detectLine) const;

    // A new default-constructed detector of the same kind.
    virtual PyramidDetector* emptyCopy() const = 0;
    // Copies the kind's own settings beyond the core's.
    virtual void copyOwnSettings(PyramidDetector&) const {}

    detail::PyramidCore core_;

private:
    const char* type_;
    bool rawSteps_;
};

}  // namespace objed

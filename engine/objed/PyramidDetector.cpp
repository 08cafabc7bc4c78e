/*
 * Carries out what the pyramid-scanning detectors share, mostly by forwarding to core_, which
 * holds the classifier, pool and settings. A kind's detect() enters through detectOnPyramid with
 * its own scale function; that picks the image and step sizes, and the core calls back for each
 * scale.
 */
#include "engine/objed/PyramidDetector.h"

#include "engine/objed/proto/detector.pb.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

namespace objed {

PyramidDetector::~PyramidDetector() = default;

bool PyramidDetector::isScanBounded(const pb::objed::Detector& m) { return detail::PyramidCore::isScanBounded(m); }

Detector* PyramidDetector::clone() const {
    // The kind and its raw-step flag come from emptyCopy's constructor; the core and then the
    // kind's own settings are filled in afterwards. The caller owns the result.
    PyramidDetector* copy = emptyCopy();
    core_.copyInto(copy->core_);
    copyOwnSettings(*copy);
    return copy;
}

DetectionList PyramidDetector::detectOnPyramid(const MinImg* image, bool parallel, ScaleScanFn scanScale,
                                               std::string_view detectFunction, unsigned detectLine) const {
    if (!core_.ready() || !image) return {};
    NQ_THROW_IF_CALL_FAILED_AS(detectFunction, detectLine, AssureMinImageIsValid(image));
    // A tree that reads only the grey image scans a grey copy: each scale then resamples one
    // channel instead of all of them.
    detail::ScaledImage grey;
    // From here image may point into grey, which therefore has to outlive the core_.detect call
    // below. One-channel images and other element types are scanned as they are.
    if (image->channels > 1 && image->type == TYP_UINT8 && core_.greyOnly) {
        NQ_THROW_IF_CALL_FAILED_AS(detectFunction, detectLine,
                                   NewMinImagePrototype(&grey.img, image->width, image->height, 1, TYP_UINT8));
        NQ_THROW_IF_CALL_FAILED_AS(detectFunction, detectLine, ReduceImageChannels(&grey.img, image, COOP_AVE));
        image = &grey.img;
    }
    const detail::WindowPixels k = core_.pixels();
    // Both axes switch between raw and plain steps together.
    return core_.detect(image, parallel, rawSteps_ ? k.xRawPx : k.xStepPx, rawSteps_ ? k.yRawPx : k.yStepPx,
                        [image, &k, scanScale](double s, detail::ScanWorker& worker, std::vector<Rect<int>>& out) {
                            scanScale(s, image, k, worker, out);
                        });
}

void PyramidDetector::setImagePool(ImagePool* pool) { core_.setImagePool(pool); }

void PyramidDetector::resetImagePool() { core_.resetImagePool(); }

int PyramidDetector::serialize(std::ostream& stream) const { return serializeDetectorToStream(*this, stream); }

int PyramidDetector::serialize(nq::yajl::Emitter& e) const { return core_.emit(e, type(), rawSteps_); }

pb::objed::Detector PyramidDetector::serializeToProtobuf() const {
    pb::objed::Detector m;
    core_.toProtobuf(m, type(), rawSteps_);
    return m;
}

}  // namespace objed

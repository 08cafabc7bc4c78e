#include "tools/trellid-models/DetectorModels.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "engine/objed/proto/detector.pb.h"
#include "tools/objed-cascade/CascadeConverter.h"

namespace trellid_models {
namespace {

// The window is the card's left part in millimetres: x 1.5 .. 30.5, y 10.5 .. 51.5, so that it
// holds the photo block (x 4.5 .. 27.5, y 13 .. 49) with a strip of paper on every side. Offsets
// below are from the window's centre pixel (x -14 .. 14, y -20 .. 20).
constexpr int kWindowWidth = 29;
constexpr int kWindowHeight = 41;

pb::objed::Rect Rect(int x, int y, int width, int height) {
    pb::objed::Rect rect;
    rect.set_x(x);
    rect.set_y(y);
    rect.set_width(width);
    rect.set_height(height);
    return rect;
}

// Inside the photo, one millimetre in from its edges.
const pb::objed::Rect kPhoto = Rect(-10, -16, 21, 34);

pb::objed::Classifier LeftHalfStage() {
    pb::objed::Classifier stage;
    stage.set_type("roiClassifier");
    stage.set_width(kWindowWidth);
    stage.set_height(kWindowHeight);
    *stage.add_rects() = Rect(0, 0, 0, 0);
    stage.mutable_rects(0)->set_width(0.5);
    stage.mutable_rects(0)->set_height(1.0);
    stage.add_roles("o");
    return stage;
}

// Passes when the paper strip is brighter than the photo by more than 2 * threshold - 255 grey
// levels (means of the two rectangles).
pb::objed::Classifier PaperAroundPhotoStage(const pb::objed::Rect& paper) {
    constexpr int kThreshold = 165;  // a difference above 75
    pb::objed::Classifier stage;
    stage.set_type("haar2StumpClassifier");
    stage.set_width(kWindowWidth);
    stage.set_height(kWindowHeight);
    *stage.add_rects() = paper;
    *stage.add_rects() = kPhoto;
    stage.add_preprocs("gray");
    stage.set_threshold(kThreshold);
    stage.set_normalize(false);
    stage.add_values(1.0);
    stage.add_values(-1.0);
    return stage;
}

}  // namespace

std::string MinimalModel() {
    pb::objed::Detector model;
    model.set_type("simpleDetector");
    return model.SerializeAsString();
}

namespace {

pb::objed::Detector DarkBlockDetector() {
    pb::objed::Detector model;
    model.set_type("simpleDetector");
    pb::objed::Classifier* cascade = model.mutable_classifier();
    cascade->set_type("cascadeClassifier");
    cascade->set_width(kWindowWidth);
    cascade->set_height(kWindowHeight);
    *cascade->add_children() = LeftHalfStage();
    *cascade->add_children() = PaperAroundPhotoStage(Rect(-14, -16, 2, 34));  // left of the photo
    *cascade->add_children() = PaperAroundPhotoStage(Rect(13, -16, 2, 34));   // right, before the text
    *cascade->add_children() = PaperAroundPhotoStage(Rect(-10, -20, 21, 2));  // above, below the header band
    *cascade->add_children() = PaperAroundPhotoStage(Rect(-10, 19, 21, 2));   // below, above the card's edge
    // One window unit is a millimetre of the card: 256 / 85.6 = 2.99 pixels at the rectified
    // width. The range allows for outlines a little inside or outside the card's edge.
    model.set_minscale(2.7);
    model.set_maxscale(3.3);
    model.set_stpscale(1.04);
    model.set_multiplicativestpscale(true);
    model.set_xstep(0.1);
    model.set_ystep(0.1);
    model.set_overlap(0.5);
    model.set_mergeincluded(true);
    return model;
}

// A window inside the part of the image from x0 to x1 (fractions of its width), of any height.
pb::objed::Classifier WithinColumns(int width, int height, double x0, double x1) {
    pb::objed::Classifier roi;
    roi.set_type("roiClassifier");
    roi.set_width(width);
    roi.set_height(height);
    pb::objed::Rect* r = roi.add_rects();
    r->set_x(x0);
    r->set_y(0);
    r->set_width(x1 - x0);
    r->set_height(1);
    roi.add_roles("o");
    return roi;
}

// The photo of an ID-1 card lies 4.5 mm from its left or right edge, at most 23 mm wide: the
// portrait's face inside the card's outer 32.5 mm (38 % of its 85.6 mm) on either side, with room
// for outlines a little off.
pb::objed::Classifier PortraitRegionsStage(int width, int height) {
    constexpr double kOuterPart = 0.38;
    pb::objed::Classifier either;
    either.set_type("maxClassifier");
    either.set_width(width);
    either.set_height(height);
    *either.add_children() = WithinColumns(width, height, 0, kOuterPart);
    *either.add_children() = WithinColumns(width, height, 1 - kOuterPart, 1);
    return either;
}

pb::objed::Detector FaceDetector() {
    // A portrait 25 to 36 mm high shows a face of about 38 % of it: 28 to 41 pixels at 256 pixels
    // for the card's 85.6 mm; the range allows for crops and outlines a little off.
    constexpr double kMinFace = 22, kMaxFace = 56;
    const std::string path = objedcascade::findOpenCvCascade("haarcascade_frontalface_alt.xml");
    if (path.empty()) throw std::runtime_error("cannot find haarcascade_frontalface_alt.xml (opencv-data)");
    objedcascade::ConversionOptions options;
    options.windowDeviation = true;
    const objedcascade::Conversion c = objedcascade::convertCascade(path, options);
    if (!c.ok) throw std::runtime_error(path + ": " + c.error);
    const int window = std::min(c.width, c.height);
    // The portrait sits in the card's left or right part: windows elsewhere (a third of them) are
    // stopped by a region stage before the cascade's first.
    pb::objed::Classifier cascade = c.classifier;
    *cascade.add_children() = PortraitRegionsStage(c.width, c.height);
    auto* stages = cascade.mutable_children();
    std::rotate(stages->begin(), stages->end() - 1, stages->end());
    // Scales 1.15 apart: two thirds of the time of 1.1 with every portrait's face still found
    // (1.2 lost two of 42). Two workers, each scanning its own scale: on two cores about half the
    // time of one worker whose scales' windows are split between the threads.
    pb::objed::Detector model = objedcascade::simpleDetectorModel(cascade, 1.15, 2, int(kMaxFace), 2);
    model.set_minscale(kMinFace / window);
    model.set_maxscale(kMaxFace / window);
    model.set_overlap(0.5);
    model.set_mergeincluded(true);
    return model;
}

}  // namespace

std::string DarkBlockModel() { return DarkBlockDetector().SerializeAsString(); }

std::string FaceModel() { return FaceDetector().SerializeAsString(); }

std::string OrientationModel() {
    pb::objed::Detector model;
    model.set_type("multiDetector");
    *model.add_detectors() = FaceDetector();
    pb::objed::Detector block = DarkBlockDetector();
    block.set_numthreads(2);  // as the face detector: two scales at a time
    *model.add_detectors() = block;
    model.set_overlap(0.5);
    model.set_mergeincluded(true);
    return model.SerializeAsString();
}

std::string ModelByName(const std::string& name) {
    if (name == "minimal") return MinimalModel();
    if (name == "orientation") return OrientationModel();
    if (name == "face") return FaceModel();
    throw std::invalid_argument("unknown model: " + name);
}

}  // namespace trellid_models

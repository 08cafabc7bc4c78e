#pragma once
// Translates a boosted cascade of Haar stumps in OpenCV's XML storage format into our detector
// model: a cascade classifier whose stages are additive classifiers of two- and three-rectangle
// stumps on the "gray" pool image.
//
// With `windowDeviation` the cascade is normalised by each window's deviation as the source is
// (the engine's deviation-normalised cascade over the window shrunk by one pixel) and the stumps'
// thresholds are the source's, in parts of the deviation. Without it, the stumps compare
// rectangle means with a fixed integer threshold, each taken at a fixed reference deviation: a
// timing workload of realistic shape, not an accuracy oracle. Features
// of a whole rectangle and one weighted part map exactly onto a two-rectangle stump comparing the
// part's mean with the whole's (f = K (m_part - m_whole)); the whole and two diagonal quadrants
// map onto a three-rectangle stump (quadrant, whole, quadrant) whose threshold assumes a mid-grey
// window; tilted features, trees deeper than one split and other shapes are dropped.

#include <string>

#include "engine/objed/proto/detector.pb.h"

namespace objedcascade {

struct ConversionOptions {
    // Each window normalised by its own deviation (referenceDeviation then takes no part).
    bool windowDeviation = false;
    // Window deviation (grey levels) at which the normalised thresholds are fixed.
    double referenceDeviation = 40;
    // Leaves out the stumps with a one-pixel rectangle, each counted as the mean of its two leaves
    // in its stage's sum: the cascade's fast path (SIMD, eight windows at a time) takes only
    // rectangles of two pixels or more, so one such rectangle sends the whole cascade to the
    // stump-by-stump path.
    bool twoPixelRectsOnly = false;
};

struct Conversion {
    bool ok = false;
    std::string error;  // why the file was refused, when !ok
    int width = 0, height = 0;
    int stages = 0;
    int twoRectStumps = 0, threeRectStumps = 0;
    int dropped = 0;                   // weak classifiers left out (tilted, deeper trees, other shapes)
    pb::objed::Classifier classifier;  // "cascadeClassifier" of "additiveClassifier" stages
};

// Reads the file at `xmlPath` (stageType BOOST, featureType HAAR).
Conversion convertCascade(const std::string& xmlPath, const ConversionOptions& options = {});

// The installed path of one of OpenCV's data cascades (Debian's opencv-data), or "" when absent.
std::string findOpenCvCascade(const std::string& fileName);

// A "simpleDetector" around `classifier` that scans like the source's multi-scale search: from
// scale 1 by `scaleFactor` while the scaled shorter side stays above the window, on a
// grid of `stepPx` pixels of the scaled image, with numThreads workers (-1: unbounded).
pb::objed::Detector simpleDetectorModel(const pb::objed::Classifier& classifier, double scaleFactor, int stepPx,
                                        int shorterSide, int numThreads);

// A seeded synthetic workload beside the translated ones: four stages of 2, 4, 8 and 16 two- and
// three-rectangle stumps on a `window` x `window` window, scoring 0.5 when they hold and -1.5 when
// not, so a stage passes when more than three quarters of its stumps hold.
pb::objed::Classifier handBuiltCascade(int window);

}  // namespace objedcascade

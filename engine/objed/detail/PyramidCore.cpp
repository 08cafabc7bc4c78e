/*
 * Holds the state and steps common to the pyramid detectors: loading settings from a model,
 * keeping a classifier prepared on an image pool, exporting both, and running a detection. A model
 * is checked for a finite pyramid before its values are worth reading; the classifier has to be
 * built before pixel settings are computed or an image is scanned. Detection goes from scales to
 * raw rectangles, then to clusters clipped to the image. Whenever the pool changes, the classifier
 * is prepared again on the new one.
 */
#include "engine/objed/detail/PyramidCore.h"

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

#include "engine/json/Emitter.h"
#include "engine/objed/Classifier.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/proto/detector.pb.h"

namespace objed::detail {

PyramidCore::PyramidCore() : pool(ImagePool::create()) {}

PyramidCore::~PyramidCore() {
    // The classifier goes before the pool it was prepared on. A borrowed pool is left to its
    // owner.
    Classifier::destroy(classifier);
    delete classifier;  // a clone of a foreign kind that destroy leaves alone
    if (ownsPool) ImagePool::destroy(pool);
}

bool PyramidCore::isScanBounded(const pb::objed::Detector& m) {
    // The fallbacks here and below must equal the member initialisers, because readPyramid keeps
    // those for absent fields; otherwise the pyramid checked would not be the one scanned.
    const double minScale = m.has_minscale() ? m.minscale() : 1.0;
    if (!pyramidBounded(minScale, m.has_stpscale() ? m.stpscale() : 1.1,
                        m.has_multiplicativestpscale() ? m.multiplicativestpscale() : true) ||
        std::isnan(m.maxscale()))
        return false;
    // A maxScale at or below minScale scans nothing; above the limit it is capped by the frame.
    if (!scaleWithinLimits(minScale)) {
        std::fprintf(stderr, "Refused detector model: minScale %g is outside %g .. %g\n", minScale, kMinModelScale,
                     kMaxModelScale);
        return false;
    }
    return true;
}

bool PyramidCore::buildClassifier(const pb::objed::Detector& message, const std::string& directory) {
    // A cache recognises its classifier by address alone, and a new classifier may be allocated
    // where an old one was. A fresh cache rules out workers that still hold clones of the old
    // tree.
    workers = std::make_unique<WorkerCache>();
    classifier = Classifier::createFromProtobuf(
        message.has_classifier() ? message.classifier() : pb::objed::Classifier(), directory);
    if (!classifier) return false;
    classifier->prepare(pool);
    // The sets must be equal: a classifier that lists no images, or "gray" among others, leaves
    // this false.
    greyOnly = classifier->preprocs() == std::set<std::string>{"gray"};
    return true;
}

void PyramidCore::readMargins(const pb::objed::Detector& message) {
    // Unlike the pyramid fields, margins are assigned without a presence test, so an absent one
    // overwrites the member with the message's default.
    leftMargin = message.leftmargin();
    rightMargin = message.rightmargin();
    topMargin = message.topmargin();
    bottomMargin = message.bottommargin();
}

void PyramidCore::readPyramid(const pb::objed::Detector& message) {
    if (message.has_minscale()) minScale = message.minscale();
    if (message.has_maxscale()) maxScale = message.maxscale();
    if (message.has_stpscale()) stpScale = message.stpscale();
    if (message.has_multiplicativestpscale()) multiplicativeStpScale = message.multiplicativestpscale();
    if (message.has_mergeincluded()) mergeIncluded = message.mergeincluded();
    if (message.has_overlap()) overlap = message.overlap();
    if (message.has_numthreads()) numThreads = message.numthreads();
}

void PyramidCore::copyInto(PyramidCore& copy) const {
    // The target's own pool is released while its old ownsPool still tells whether it may be.
    if (copy.ownsPool) ImagePool::destroy(copy.pool);
    copy.ownsPool = ownsPool;
    copy.pool = ownsPool ? ImagePool::create() : pool;
    copy.classifier = classifier ? classifier->clone() : nullptr;
    // The clone must be prepared on the copy's pool, which differs from this core's pool when that
    // one is owned.
    if (copy.classifier) copy.classifier->prepare(copy.pool);
    copy.greyOnly = greyOnly;
    copy.minScale = minScale;
    copy.maxScale = maxScale;
    copy.stpScale = stpScale;
    copy.leftMargin = leftMargin;
    copy.rightMargin = rightMargin;
    copy.topMargin = topMargin;
    copy.bottomMargin = bottomMargin;
    copy.xRawStep = xRawStep;
    copy.yRawStep = yRawStep;
    copy.xStep = xStep;
    copy.yStep = yStep;
    copy.mergeIncluded = mergeIncluded;
    copy.overlap = overlap;
    copy.multiplicativeStpScale = multiplicativeStpScale;
    copy.numThreads = numThreads;
}

void PyramidCore::setImagePool(ImagePool* p) {
    // The given pool is borrowed: the caller must keep it alive while this core uses it. Scan
    // workers have pools of their own and are not affected.
    if (ownsPool) ImagePool::destroy(pool);
    pool = p;
    ownsPool = false;
    if (classifier) classifier->prepare(pool);
}

void PyramidCore::resetImagePool() {
    if (ownsPool) ImagePool::destroy(pool);
    pool = ImagePool::create();
    ownsPool = true;
    if (classifier) classifier->prepare(pool);
}

int PyramidCore::emit(nq::yajl::Emitter& e, const std::string& type, bool rawSteps) const {
    nq::yajl::Emitter::MapScope map(e);
    e.EmitValueString("type", type);
    e.EmitValueDouble("leftMargin", leftMargin);
    e.EmitValueDouble("rightMargin", rightMargin);
    e.EmitValueDouble("topMargin", topMargin);
    e.EmitValueDouble("bottomMargin", bottomMargin);
    if (rawSteps) {
        e.EmitValueDouble("xRawStep", xRawStep);
        e.EmitValueDouble("yRawStep", yRawStep);
    }
    e.EmitValueDouble("xStep", xStep);
    e.EmitValueDouble("yStep", yStep);
    e.EmitValueDouble("minScale", minScale);
    e.EmitValueDouble("maxScale", maxScale);
    e.EmitValueDouble("stpScale", stpScale);
    e.EmitValueBoolean("mergeIncluded", mergeIncluded);
    e.EmitValueDouble("overlap", overlap);
    e.EmitValueBoolean("multiplicativeStpScale", multiplicativeStpScale);
    e.EmitValueInt("numThreads", numThreads);
    // Without a classifier the key is left out and the result is still 0.
    if (!classifier) return 0;
    e.EmitKey("classifier");
    const int status = classifier->serialize(e);
    // Negative statuses are passed on; positive ones become 0.
    return status < 0 ? status : 0;
}

void PyramidCore::toProtobuf(pb::objed::Detector& m, const std::string& type, bool rawSteps) const {
    m.set_type(type);
    // The settings below are set even when they equal their defaults, so a reloaded model does not
    // depend on the fallbacks; only the classifier may stay absent.
    if (classifier) *m.mutable_classifier() = classifier->serializeToProtobuf();
    m.set_leftmargin(leftMargin);
    m.set_rightmargin(rightMargin);
    m.set_topmargin(topMargin);
    m.set_bottommargin(bottomMargin);
    if (rawSteps) {
        m.set_xrawstep(xRawStep);
        m.set_yrawstep(yRawStep);
    }
    m.set_xstep(xStep);
    m.set_ystep(yStep);
    m.set_minscale(minScale);
    m.set_maxscale(maxScale);
    m.set_stpscale(stpScale);
    m.set_mergeincluded(mergeIncluded);
    m.set_overlap(overlap);
    m.set_multiplicativestpscale(multiplicativeStpScale);
    m.set_numthreads(numThreads);
}

WindowPixels PyramidCore::pixels() const {
    WindowPixels k{};
    // Needs a classifier, since its window size is the unit for steps and margins; ready() tells
    // whether there is one.
    k.w = classifier->width();
    k.h = classifier->height();
    // Steps are at least one pixel so that a scan advances: a 24-pixel window with a step of 0.01
    // gives 0.24, which rounds to 0 and becomes 1. Margins have no such floor.
    k.xRawPx = std::max(1, rnd(k.w * xRawStep));
    k.yRawPx = std::max(1, rnd(k.h * yRawStep));
    k.xStepPx = std::max(1, rnd(k.w * xStep));
    k.yStepPx = std::max(1, rnd(k.h * yStep));
    k.leftPx = rnd(k.w * leftMargin);
    k.rightPx = rnd(k.w * rightMargin);
    k.topPx = rnd(k.h * topMargin);
    k.bottomPx = rnd(k.h * bottomMargin);
    return k;
}

std::vector<double> PyramidCore::scales(int imgW, int imgH, int xStepPx, int yStepPx) const {
    // maxScale is exclusive: 1 to 1.3 multiplied by 1.1 visits 1, 1.1 and 1.21, while equal
    // limits, as in the initial values, give no scales.
    return pyramidScales(minScale, maxScale, stpScale, multiplicativeStpScale, imgW, imgH, xStepPx, yStepPx);
}

DetectionList PyramidCore::detect(const MinImg* image, bool parallel, int xStepPx, int yStepPx,
                                  const ScaleScan& scan) const {
    const std::vector<double> scaleList = scales(image->width, image->height, xStepPx, yStepPx);
    // The scan runs on clones taken from the worker cache, which does its own locking, so this
    // const method changes no setting of the core.
    const std::vector<Rect<int>> rects = scanScales(*classifier, scaleList, numThreads, parallel, scan, workers.get());
    DetectionList clusters = cluster<int>(rects, overlap);
    // The qualifier is needed because the member of the same name hides the free function.
    if (mergeIncluded) clusters = objed::mergeIncluded<int>(clusters);
    // Clipping comes last, so clustering and merging compare full rectangles. With an image 100
    // wide, x 90 and width 20 become width 10; x and y stay as they are.
    clipToImage(clusters, image->width, image->height);
    return clusters;
}

}  // namespace objed::detail

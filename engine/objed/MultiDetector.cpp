/*
 * Runs several detectors on the same image and clusters their joint detections into one list. The
 * detectors share one image pool, which this object either owns or borrows; ownsPool_ records
 * which, and each change of pool is passed on to all of them. detect holds a mutex for its whole
 * run, so calls on one object take turns.
 */
#include "engine/objed/MultiDetector.h"

#include <algorithm>
#include <ostream>

#include "engine/json/Emitter.h"
#include "engine/objed/ImagePool.h"
#include "engine/objed/proto/detector.pb.h"
#include "platform/minimg/MinImg.h"

namespace objed {

MultiDetector::MultiDetector(const pb::objed::Detector& message, const std::string& directory)
    : pool_(ImagePool::create()) {
    // Detectors that could not be created are skipped, so the list holds no null pointers. Inline
    // ones come before those from files, and detections are gathered in that order.
    const auto add = [this](Detector* d) {
        if (!d) return;
        d->setImagePool(pool_);
        detectors_.push_back(d);
    };
    for (const auto& sub : message.detectors()) add(Detector::createFromProtobuf(sub, directory));
    for (const auto& file : message.detectorfiles()) add(Detector::createFromProtobuf(file, directory));
    if (message.has_mergeincluded()) mergeIncluded_ = message.mergeincluded();
    if (message.has_overlap()) overlap_ = message.overlap();
}

MultiDetector::~MultiDetector() {
    if (ownsPool_) ImagePool::destroy(pool_);
    for (Detector*& d : detectors_) {
        Detector* p = d;
        Detector::destroy(d);
        if (d) delete p;  // a foreign kind that destroy leaves alone is still ours
    }
}

// False for an empty list, where all_of alone would say true and cause a needless grey copy.
bool MultiDetector::scansGrey() const {
    return !detectors_.empty() &&
           std::all_of(detectors_.begin(), detectors_.end(), [](const Detector* d) { return d->scansGrey(); });
}

DetectionList MultiDetector::detect(const MinImg* image, bool parallel) {
    std::lock_guard lock(detectMutex_);
    // Detectors that all scan a grey copy share one.
    MinImg grey{};
    // Frees the grey copy on leaving detect, after the loop that may read it through image.
    struct Free {
        MinImg& image;
        ~Free() { FreeMinImage(&image); }
    } freeGrey{grey};
    // The order matters: validity is tested before any field is used, and image is redirected only
    // once allocation and reduction have both succeeded. Otherwise the detectors receive the
    // caller's image.
    if (image && AssureMinImageIsValid(image) == 0 && image->channels > 1 && image->type == TYP_UINT8 && scansGrey() &&
        NewMinImagePrototype(&grey, image->width, image->height, 1, TYP_UINT8) == 0 &&
        ReduceImageChannels(&grey, image, COOP_AVE) == 0)
        image = &grey;
    DetectionList all;
    for (Detector* d : detectors_) {
        const DetectionList found = d->detect(image, parallel);
        all.insert(all.end(), found.begin(), found.end());
    }
    if (all.empty()) return all;
    DetectionList clusters = cluster<int>(all, overlap_);
    // Works on the clusters, not on the raw detections, so it has to follow the clustering.
    if (mergeIncluded_) clusters = mergeIncluded<int>(clusters);
    return clusters;
}

std::string MultiDetector::type() const { return "multiDetector"; }

// A copy of an owner gets a fresh pool, so the two share no images; a copy of a borrower uses the
// same outside pool. The cloned detectors are pointed at whichever applies.
Detector* MultiDetector::clone() const {
    auto* copy = new MultiDetector();
    copy->ownsPool_ = ownsPool_;
    copy->pool_ = ownsPool_ ? ImagePool::create() : pool_;
    for (const Detector* d : detectors_) {
        Detector* sub = d->clone();
        sub->setImagePool(copy->pool_);
        copy->detectors_.push_back(sub);
    }
    copy->mergeIncluded_ = mergeIncluded_;
    copy->overlap_ = overlap_;
    return copy;
}

// Borrows the given pool, which must outlive its use here. It must not be the pool owned so far,
// as that one is destroyed first.
void MultiDetector::setImagePool(ImagePool* pool) {
    if (ownsPool_) ImagePool::destroy(pool_);
    pool_ = pool;
    ownsPool_ = false;
    for (Detector* d : detectors_) d->setImagePool(pool_);
}

// Returns to an owned, newly created pool, whether the previous one was owned or borrowed.
void MultiDetector::resetImagePool() {
    if (ownsPool_) ImagePool::destroy(pool_);
    pool_ = ImagePool::create();
    ownsPool_ = true;
    for (Detector* d : detectors_) d->setImagePool(pool_);
}

int MultiDetector::serialize(std::ostream& stream) const { return serializeDetectorToStream(*this, stream); }

int MultiDetector::serialize(nq::yajl::Emitter& e) const {
    nq::yajl::Emitter::MapScope map(e);
    e.EmitValueString("type", type());
    e.EmitValueBoolean("mergeIncluded", mergeIncluded_);
    e.EmitValueDouble("overlap", overlap_);
    e.EmitKey("detectorList");
    // Declared after the map scope and so destroyed before it, which closes the array inside the
    // map.
    nq::yajl::Emitter::ArrayScope array(e);
    for (const Detector* d : detectors_) {
        const int status = d->serialize(e);
        // One detector without a JSON form makes the whole call fail with its status, after part
        // of the output has already been emitted.
        if (status < 0) return status;
    }
    return 0;
}

pb::objed::Detector MultiDetector::serializeToProtobuf() const {
    pb::objed::Detector m;
    // Detectors loaded from files are embedded here too, so the written message does not refer to
    // those files.
    for (const Detector* d : detectors_) *m.add_detectors() = d->serializeToProtobuf();
    m.set_type(type());
    m.set_mergeincluded(mergeIncluded_);
    m.set_overlap(overlap_);
    return m;
}

}  // namespace objed

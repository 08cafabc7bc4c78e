/*
 * Forwards each detector call to the wrapped detector while holding one mutex, so a call waits
 * until the one before it has returned. The const methods take the same lock, which is why the
 * mutex is mutable.
 */
#include "engine/trellid/detail/SerializedDetector.h"

#include <stdexcept>

#include "engine/objed/proto/detector.pb.h"

namespace nq::trellid {

SerializedDetector::SerializedDetector(std::unique_ptr<objed::Detector> detector) : detector_(std::move(detector)) {
    // Tests the member because the parameter has already been moved from and is null at this
    // point.
    if (!detector_) throw std::invalid_argument("SerializedDetector: no detector");
}

SerializedDetector::~SerializedDetector() = default;

objed::DetectionList SerializedDetector::detect(const MinImg* image, bool parallel) {
    const std::lock_guard lock(mutex_);
    return detector_->detect(image, parallel);
}

std::string SerializedDetector::type() const {
    const std::lock_guard lock(mutex_);
    return detector_->type();
}

objed::Detector* SerializedDetector::clone() const {
    std::unique_ptr<objed::Detector> copy;
    {
        // The lock covers only the inner clone. The new wrapper is built after it is released, and
        // its constructor throws if the inner clone returned null.
        const std::lock_guard lock(mutex_);
        copy.reset(detector_->clone());
    }
    return new SerializedDetector(std::move(copy));
}

void SerializedDetector::setImagePool(objed::ImagePool* pool) {
    const std::lock_guard lock(mutex_);
    detector_->setImagePool(pool);
}

void SerializedDetector::resetImagePool() {
    const std::lock_guard lock(mutex_);
    detector_->resetImagePool();
}

int SerializedDetector::serialize(std::ostream& stream) const {
    const std::lock_guard lock(mutex_);
    return detector_->serialize(stream);
}

int SerializedDetector::serialize(nq::yajl::Emitter& emitter) const {
    const std::lock_guard lock(mutex_);
    return detector_->serialize(emitter);
}

pb::objed::Detector SerializedDetector::serializeToProtobuf() const {
    const std::lock_guard lock(mutex_);
    return detector_->serializeToProtobuf();
}

}  // namespace nq::trellid

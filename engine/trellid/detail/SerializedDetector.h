#pragma once

#include <memory>
#include <mutex>

#include "engine/objed/Detector.h"

namespace nq::trellid {

// A detector whose calls run one at a time. Every session of an engine shares one detector from
// whatever thread feeds it, and not every kind scans on per-call copies: some scan through the
// image pool they own, which setImagePool may also swap. A parallel detect still spreads its own
// work over workers while it holds the lock.
class SerializedDetector : public objed::Detector {
public:
    // Takes ownership of `detector`, which must not be null.
    explicit SerializedDetector(std::unique_ptr<objed::Detector> detector);
    ~SerializedDetector() override;

    objed::DetectionList detect(const MinImg* image, bool parallel) override;
    std::string type() const override;
    // A serialized clone of the wrapped detector with its own lock.
    objed::Detector* clone() const override;
    void setImagePool(objed::ImagePool* pool) override;
    void resetImagePool() override;
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Detector serializeToProtobuf() const override;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<objed::Detector> detector_;
};

}  // namespace nq::trellid

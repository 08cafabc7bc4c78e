#pragma once
// "multiDetector": a list of detectors on one shared pool whose detections are clustered once
// more. Concurrent detect calls are serialised, since sub-detectors may write the shared pool.

#include <mutex>
#include <vector>

#include "engine/objed/Detector.h"

namespace objed {

class MultiDetector final : public Detector {
public:
    // Inline `detectors`, then `detectorFiles` resolved against `directory`; any that cannot be
    // built is skipped.
    MultiDetector(const pb::objed::Detector& message, const std::string& directory);
    ~MultiDetector() override;
    MultiDetector(const MultiDetector&) = delete;
    MultiDetector& operator=(const MultiDetector&) = delete;

    DetectionList detect(const MinImg* image, bool parallel) override;
    std::string type() const override;
    Detector* clone() const override;
    void setImagePool(ImagePool* pool) override;
    void resetImagePool() override;
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Detector serializeToProtobuf() const override;
    // When every detector of the list does (and the list has one).
    bool scansGrey() const override;

    size_t size() const { return detectors_.size(); }

private:
    MultiDetector() = default;

    ImagePool* pool_ = nullptr;
    bool ownsPool_ = true;
    std::vector<Detector*> detectors_;
    bool mergeIncluded_ = true;
    double overlap_ = 0.5;
    mutable std::mutex detectMutex_;
};

}  // namespace objed

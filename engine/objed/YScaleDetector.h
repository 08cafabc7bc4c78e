#pragma once
// "yScaleDetector": scans horizontal bands whose window scale follows the row linearly (y0Scale
// at row fraction y0, y1Scale at y1), stepping rows by the factor yStp. It scans on its own pool,
// so concurrent detect calls are serialised.

#include <mutex>

#include "engine/objed/Detector.h"

namespace objed {

class Classifier;

class YScaleDetector final : public Detector {
public:
    YScaleDetector(const pb::objed::Detector& message, const std::string& directory);
    ~YScaleDetector() override;
    YScaleDetector(const YScaleDetector&) = delete;
    YScaleDetector& operator=(const YScaleDetector&) = delete;

    // False for band loops that would never end (y0 < y1 with y0 <= 0 or yStp <= 1), and for
    // messages with fewer than two values in yRange or yScaleRange; the factory refuses them.
    static bool isScanBounded(const pb::objed::Detector& message);

    DetectionList detect(const MinImg* image, bool parallel) override;
    std::string type() const override;
    Detector* clone() const override;
    void setImagePool(ImagePool* pool) override;
    void resetImagePool() override;
    int serialize(std::ostream& stream) const override;
    int serialize(nq::yajl::Emitter& emitter) const override;
    pb::objed::Detector serializeToProtobuf() const override;

    // The row fractions y whose bands detect scans: y0, y0 * yStp, ... while below y1.
    std::vector<double> bandRows() const;

private:
    YScaleDetector() = default;

    ImagePool* pool_ = nullptr;
    bool ownsPool_ = true;
    Classifier* classifier_ = nullptr;
    double y0_ = 0, y1_ = 0, yStp_ = 1, y0Scale_ = 0, y1Scale_ = 0;
    int leftPx_ = 0, rightPx_ = 0, topPx_ = 0, bottomPx_ = 0;
    int xStepPx_ = 1, yStepPx_ = 1;
    bool mergeIncluded_ = true;
    double overlap_ = 0.5;
    std::mutex detectMutex_;
};

}  // namespace objed

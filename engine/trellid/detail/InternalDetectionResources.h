#pragma once

#include <array>
#include <memory>

namespace nq::utils {
class FilePath;
}
namespace nq::refinder {
class Solver;
}
namespace objed {
class Detector;
}

namespace nq::trellid {

// What every session of one engine shares read-only: the configured quadrangle finder, the
// object detector and the detection parameters of the main JSON.
class InternalDetectionResources {
public:
    static constexpr int kMinCorrectedImageWidth = 2;
    static constexpr int kMaxCorrectedImageWidth = 8192;

    // Reads the main JSON and the finder configuration and detector model it names (relative to
    // its folder). Failures leave as std::exception: the JSON reader's and the loader's own,
    // std::runtime_error for a finder configuration that is refused or a model that cannot be
    // built, std::invalid_argument for a "corrected_image_width" outside
    // [kMinCorrectedImageWidth, kMaxCorrectedImageWidth].
    explicit InternalDetectionResources(const nq::utils::FilePath& main_json);
    InternalDetectionResources(const InternalDetectionResources&) = delete;
    InternalDetectionResources& operator=(const InternalDetectionResources&) = delete;
    ~InternalDetectionResources();

    std::shared_ptr<nq::refinder::Solver> refinder_solver_;
    // Never null; a SerializedDetector, so sessions on different threads may call detect.
    std::shared_ptr<objed::Detector> objed_detector_;
    // The detector and three clones of it: one per quarter turn, so a frame's four turns are
    // checked at once.
    std::array<std::shared_ptr<objed::Detector>, 4> turn_detectors_;
    double quad_fading_ = 0;
    double quad_stddev_threshold_ = 0;
    double heatmap_fading_ = 0;
    double required_score_ = 0;  // read and kept; no step uses it
    double heatmap_treshold_ = 0;
    int corrected_image_width_ = 0;
};

}  // namespace nq::trellid

/*
 * Loads what detection needs from one main JSON: it configures the solver, builds the detector
 * with a clone for each further quarter turn, and reads the numeric parameters. File names in the
 * JSON are resolved against its own folder. Any failure leaves the constructor as an exception, so
 * no session can be given partly loaded resources.
 */
#include "engine/trellid/detail/InternalDetectionResources.h"

#include <stdexcept>
#include <string>

#include "engine/json/Parser.h"
#include "engine/objed/Detector.h"
#include "engine/refinder/Configuration.h"
#include "engine/refinder/Solver.h"
#include "engine/trellid/detail/SerializedDetector.h"
#include "engine/utils/FilePath.h"
#include "engine/utils/ThrowIfCallFailed.h"

namespace nq::trellid {

InternalDetectionResources::InternalDetectionResources(const nq::utils::FilePath& main_json)
    : refinder_solver_(std::make_shared<nq::refinder::Solver>()) {
    const nq::yajl::Parser parser(main_json);
    const nq::yajl::Node root = parser.GetRoot();
    const nq::utils::FilePath config_dir = main_json.ParentPath();

    nq::refinder::Configuration refinder_config;
    nq::utils::ThrowIfCallFailed(refinder_config.ReadFromFile(config_dir / root["refinder"].String()),
                                 "refinder_config.ReadFromFile( config_dir / root[\"refinder\"].String())");
    NQ_THROW_IF_CALL_FAILED(refinder_solver_->Configure(refinder_config));

    const nq::utils::FilePath model = config_dir / root["objed"].String();
    std::unique_ptr<objed::Detector> detector(objed::Detector::createFromProtobuf(model));
    // A null detector is refused here, before it is wrapped, which keeps the rule that
    // objed_detector_ is never null.
    if (!detector) throw std::runtime_error("Failed to build the object detector from model " + model.String());
    objed_detector_ = std::make_shared<SerializedDetector>(std::move(detector));
    // Turn 0 shares the object in objed_detector_ rather than a copy, so calls through either
    // reach the same detector. The loop below therefore starts at 1.
    turn_detectors_[0] = objed_detector_;
    for (size_t r = 1; r < turn_detectors_.size(); ++r) turn_detectors_[r].reset(objed_detector_->clone());

    // The keys are part of the file format: "heatmap_treshold" must keep this spelling or existing
    // files no longer supply the value.
    quad_fading_ = root["quad_fading"].Double();
    quad_stddev_threshold_ = root["quad_stddev_threshold"].Double();
    heatmap_fading_ = root["heatmap_fading"].Double();
    required_score_ = root["required_score"].Double();
    heatmap_treshold_ = root["heatmap_treshold"].Double();
    corrected_image_width_ = root["corrected_image_width"].Int();
    // The width sizes every session's four square float heatmaps and rectified images: below 2
    // the focus measure has no zone, far above any camera frame it only exhausts memory.
    if (corrected_image_width_ < kMinCorrectedImageWidth || corrected_image_width_ > kMaxCorrectedImageWidth) {
        // Both ends are allowed: 2 and 8192 pass, 1 and 8193 throw. At 8192 one float heatmap
        // takes 8192 * 8192 * 4 bytes = 256 MiB, so the four of a session take 1 GiB.
        throw std::invalid_argument("corrected_image_width: " + std::to_string(corrected_image_width_) +
                                    " is outside [" + std::to_string(kMinCorrectedImageWidth) + ", " +
                                    std::to_string(kMaxCorrectedImageWidth) + "]");
    }
}

InternalDetectionResources::~InternalDetectionResources() = default;

}  // namespace nq::trellid

#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/geometry/Geometry.h"
#include "engine/trellid/detail/RecognitionSessionImpl.h"
#include "engine/utils/ProcessWatcher.h"
#include "platform/minimg/MinImg.h"

namespace nq::trellid {

class InternalDetectionResources;
class ResultReporterInterface;
class SessionSettings;
class SessionsWatcher;

// Pixel type of the orientation heatmaps.
using HeatmapType = float;

// The session the engine spawns. Per frame it tracks the document outline, rectifies a stable
// one, and gathers detector evidence in one heatmap per quarter turn until one orientation is
// hot enough (or the time limit has passed). This class owns the per-session state that those
// stages read and write; the resources are shared with the engine's other sessions.
//
// Options, read once at construction:
//   "common.sessionTimeout"  seconds (Str2Float); above 0 a time limit counted from the first
//                            frame, otherwise none.
//   "markupContents"         kept; required to be non-empty by a non-empty "stagingMask".
//   "stagingMask"            '|'-separated stages to skip ("refinder" skips the outline search).
class InternalDetectionSession : public RecognitionSessionImpl {
public:
    static constexpr int kTurns = 4;

    // Throws std::runtime_error "stagingMask given without markupContents", or in the kit
    // failure convention when a heatmap cannot be allocated. `now` replaces the steady clock of
    // the time limit (tests).
    InternalDetectionSession(const std::shared_ptr<InternalDetectionResources>& resources,
                             const SessionSettings& settings, ResultReporterInterface* reporter,
                             const std::shared_ptr<SessionsWatcher>& watcher,
                             nq::utils::ProcessWatcher::Clock now = {});
    ~InternalDetectionSession() override;

    using RecognitionSessionImpl::ProcessSnapshot;
    RecognitionResult ProcessSnapshot(std::uint8_t* data, std::size_t size, int width, int height, int stride,
                                      int channels, const Rectangle& roi, ImageOrientation orientation) override;

    // Snapshot count -1 and no field states: detection integrates no fields.
    SessionState* GetSessionState() const override;
    // Clears the outline statistics, heatmaps and focus history; options, reporter, resources
    // and the running time limit stay.
    void Reset() override;
    // Zero-fills the four heatmaps.
    void ResetFaceDetection();
    // Frees the kept images and zeroes their outlines and confidences.
    void ResetFocusHistory();

    // The time limit in milliseconds, when the session has one.
    const nq::utils::ProcessWatcher* process_watcher() const { return process_watcher_.get(); }

    // The focus confidence measured on the last frame, 0 when it ended before rectification.
    double LastFocusConfidence() const override { return last_focus_confidence_; }

protected:
    ResultReporterInterface* reporter_;  // not owned, may be null
    std::unique_ptr<nq::utils::ProcessWatcher> process_watcher_;
    std::shared_ptr<InternalDetectionResources> resources_;
    std::string markup_contents_;
    std::string staging_mask_;
    // Index = clockwise quarter turns; one channel of HeatmapType, corrected_image_width_ square.
    MinImg heatmaps_[kTurns];
    // Corners 0..3, x then y, divided by the frame's width and height: faded running means of the
    // outline's coordinates and of their squares, over quad_count_ outlines (0 = none yet).
    std::array<double, 8> quad_mean_{};
    std::array<double, 8> quad_sq_mean_{};
    std::uint64_t quad_count_ = 0;
    // Per quarter turn: the sharpest rectified image kept so far (empty until one is), the
    // outline it came from in frame pixels, and its focus confidence.
    MinImg best_focused_images_[kTurns];
    std::array<nq::quad2<double>, kTurns> best_focused_quads_{};
    std::array<double, kTurns> best_focus_confidences_{};
    double last_focus_confidence_ = 0;

private:
    // The region of the prepared frame, handed to the per-frame decision.
    RecognitionResult ProcessSnapshotWithRoi(const MinImg* image, const Rectangle& roi);
    // Outline tracking, then for a stable outline rectification, focus and the orientation
    // heatmaps; an empty result for every frame that ends before the terminal decision.
    RecognitionResult ProcessSnapshotImpl(const MinImg* image);
};

}  // namespace nq::trellid

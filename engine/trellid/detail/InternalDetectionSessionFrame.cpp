// Frame processing of the detection session: the intake (wrap, RGB, quarter turns, region, time
// limit, reports) and the per-frame decision (outline tracking, rectification and focus,
// orientation heatmaps).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/image/ImageKit.h"
#include "engine/refinder/Solver.h"
#include "engine/trellid/detail/FocusConfidence.h"
#include "engine/trellid/detail/InternalDetectionResources.h"
#include "engine/trellid/detail/InternalDetectionSession.h"
#include "engine/trellid/detail/OrientationHeatmaps.h"
#include "engine/trellid/detail/OutlineBoundary.h"
#include "engine/trellid/detail/OutlineTracking.h"
#include "engine/trellid/detail/Rectification.h"
#include "engine/trellid/values/ResultReporterInterface.h"
#include "engine/utils/StringMask.h"
#include "engine/utils/ThrowIfCallFailed.h"

namespace nq::trellid {

namespace {

// The wrapped rows must lie inside the caller's `size` bytes, and a row must not be shorter than
// its pixels, before anything reads them.
void CheckFrameBuffer(const MinImg& frame, std::size_t size) {
    // The product is taken in 64 bits, so a large width times channels cannot overflow an int. A
    // negative stride counts by its magnitude.
    const std::int64_t row_bytes = static_cast<std::int64_t>(frame.width) * frame.channels;
    const std::int64_t stride = std::llabs(static_cast<std::int64_t>(frame.stride));
    // A frame of one row never steps to a second one, so its stride is not held against the row
    // length.
    if (frame.height > 1 && stride < row_bytes) {
        throw std::invalid_argument("ProcessSnapshot: stride " + std::to_string(frame.stride) +
                                    " is shorter than a row of " + std::to_string(row_bytes) + " bytes");
    }
    // The last row counts as a full stride too. Width 100, 3 channels, stride 320 and height 10
    // need 3200 bytes, although the last pixel ends at 9 * 320 + 300 = 3180.
    const std::int64_t needed = std::max(stride, row_bytes) * frame.height;
    if (static_cast<std::uint64_t>(needed) > size) {
        throw std::invalid_argument("ProcessSnapshot: buffer of " + std::to_string(size) + " bytes is shorter than " +
                                    std::to_string(needed) + " bytes (height x stride)");
    }
}

}  // namespace

// Checks and wraps the frame, makes four channels RGB, turns it and hands it on with the region,
// then applies the time limit and reports. A bad orientation or a short buffer throws before the
// watcher starts or the reporter hears of the frame.
RecognitionResult InternalDetectionSession::ProcessSnapshot(std::uint8_t* data, std::size_t size, int width, int height,
                                                            int stride, int channels, const Rectangle& roi,
                                                            ImageOrientation orientation) {
    // Frames fold into one shared state (outline track, heatmaps, kept images), so calls run one
    // at a time, in the order in which they take the lock.
    const std::lock_guard lock(process_mutex_);
    // Cleared first, so a frame that throws or leaves before the focus step reads 0 and not the
    // value of the frame before.
    last_focus_confidence_ = 0;
    const int rotations = static_cast<int>(orientation);
    if (rotations < 0 || rotations > 3) {
        throw std::invalid_argument("ProcessSnapshot: orientation " + std::to_string(rotations) +
                                    " is not in range [0..3]");
    }

    MinImg wrap_image;
    nq::utils::ThrowIfCallFailed(
        WrapAlignedBufferWithMinImage(&wrap_image, data, width, height, channels, TYP_UINT8, stride),
        "WrapAlignedBufferWithMinImage( &wrap_image, data, width, height, channels, TYP_UINT8, stride)",
        "Failed to wrap image buffer: probably bad input data format");
    // Follows the wrap because it reads the wrapped image's fields, and precedes the channel copy
    // and the turn, which read pixels.
    CheckFrameBuffer(wrap_image, size);

    const MinImg* p_input_image = &wrap_image;
    detail::ScopedMinImg rgb_image;
    if (channels == 4) {
        // BGRA camera frames become RGB; the fourth channel is dropped.
        nq::utils::ThrowIfCallFailed(CloneDimensionedMinImagePrototype(&rgb_image, p_input_image, 3),
                                     "CloneDimensionedMinImagePrototype( &rgb_image, p_input_image, 3)",
                                     "Failed to alloc image for RGB channels extraction");
        static constexpr int dst_channels[3] = {0, 1, 2};
        // Pairs with dst_channels by position: a pixel 10, 20, 30, 255 becomes 30, 20, 10.
        static constexpr int src_channels[3] = {2, 1, 0};
        nq::utils::ThrowIfCallFailed(CopyMinImageChannels(&rgb_image, p_input_image, dst_channels, src_channels, 3),
                                     "CopyMinImageChannels( &rgb_image, p_input_image, dst_channels, src_channels, 3)",
                                     "Failed to extract RGB channels from input image");
        p_input_image = &rgb_image;
    }

    if (process_watcher_) process_watcher_->Start();

    RecognitionResult result;
    if (rotations == 0) {
        result = ProcessSnapshotWithRoi(p_input_image, roi);
    } else {
        detail::ScopedMinImg rotated_image;
        // A half turn keeps the size; one or three quarter turns swap the sides, so a 640 x 480
        // frame needs a 480 x 640 target.
        if (rotations == 2) {
            nq::utils::ThrowIfCallFailed(CloneMinImagePrototype(&rotated_image, p_input_image),
                                         "CloneMinImagePrototype(&rotated_image, p_input_image)",
                                         "Failed to allocate rotated image");
        } else {
            nq::utils::ThrowIfCallFailed(CloneTransposedMinImagePrototype(&rotated_image, p_input_image),
                                         "CloneTransposedMinImagePrototype(&rotated_image, p_input_image)",
                                         "Failed to allocate rotated image");
        }
        nq::utils::ThrowIfCallFailed(RotateMinImageBy90(&rotated_image, p_input_image, rotations),
                                     "RotateMinImageBy90(&rotated_image, p_input_image, rotations)",
                                     "Failed to rotate input image");
        // The region is cut after the turn, so roi is given in pixels of the turned frame.
        result = ProcessSnapshotWithRoi(&rotated_image, roi);
    }

    // Out of time, the result becomes terminal even when it is empty. The flag is set before
    // SnapshotProcessed so that the reporter sees it there. A match that is terminal within the
    // time limit does not call SessionEnded here.
    if (process_watcher_ && process_watcher_->MustFinish()) {
        result.SetIsTerminal(true);
        if (reporter_ != nullptr) reporter_->SessionEnded();
    }
    if (reporter_ != nullptr) reporter_->SnapshotProcessed(result);
    return result;
}

RecognitionResult InternalDetectionSession::ProcessSnapshotWithRoi(const MinImg* image, const Rectangle& roi) {
    MinImg roi_image;
    // A region that is not wholly inside the image fails the call and throws. From here on
    // outlines are measured from the region's corner, not the frame's.
    NQ_THROW_IF_CALL_FAILED(GetMinImageRegion(&roi_image, image, roi.x, roi.y, roi.width, roi.height));
    return ProcessSnapshotImpl(&roi_image);
}

RecognitionResult InternalDetectionSession::ProcessSnapshotImpl(const MinImg* image) {
    std::vector<nq::refinder::ResultVariant> results;
    // With "refinder" in the mask the list stays empty and the frame ends at the next check.
    if (!nq::utils::StringMaskHasElement(staging_mask_, "refinder", '|')) {
        std::vector<std::vector<nq::refinder::Line>> lines;
        // Whatever the finder leaves in the list is used; its status adds nothing.
        resources_->refinder_solver_->Solve(results, lines, *image);
    }
    // A frame without an outline is no evidence against the last one: the track, the heatmaps and
    // the kept images stay as they are.
    if (results.empty()) return {};

    const OutlineTrack track{quad_mean_, quad_sq_mean_, quad_count_};
    const OutlineStability stability =
        FoldOutline(track, NormaliseOutline(results[0].quad, image->width, image->height), resources_->quad_fading_,
                    resources_->quad_stddev_threshold_);
    if (stability == OutlineStability::First) return {};
    if (stability == OutlineStability::Unstable) {
        // What was gathered under the earlier outline must not count for one that has moved.
        ResetFocusHistory();
        ResetFaceDetection();
        return {};
    }

    // The orientation evidence and a terminal result come only from outlines that bound a card:
    // a band's line inside it, a side that shows no edge or lies beyond the frame would
    // photograph part of the card.
    if (!OutlineBoundsADocument(*image, results[0].quad)) return {};

    nq::quad2<double> outline = results[0].quad;
    const double ratio = results[0].ratio;
    detail::ScopedMinImg corrected_image;
    if (!RectifyDocument(&corrected_image, image, outline, ratio, resources_->corrected_image_width_)) return {};
    const double focus_confidence = ComputeFocusConfidence(&corrected_image);
    last_focus_confidence_ = focus_confidence;

    // The evidence views the session's own arrays, so what DecideOrientation writes there carries
    // over to the next frame.
    const OrientationEvidence evidence{heatmaps_, best_focused_images_, best_focused_quads_, best_focus_confidences_};
    const auto& d = resources_->turn_detectors_;
    return DecideOrientation(evidence, {&corrected_image.get(), outline, ratio, focus_confidence},
                             {d[0].get(), d[1].get(), d[2].get(), d[3].get()},
                             {resources_->heatmap_fading_, resources_->heatmap_treshold_}, reporter_);
}

}  // namespace nq::trellid

/*
 * Sets up, clears and frees what a detection session carries from frame to frame: heatmaps,
 * outline statistics and the sharpest image per quarter turn. The constructor reads the options
 * first and allocates last, so a refused option leaves no image to free. Heatmaps stay allocated
 * for the session's whole life and are only zeroed by a reset, whereas the kept images are
 * released.
 */
#include "engine/trellid/detail/InternalDetectionSession.h"

#include <stdexcept>

#include "engine/trellid/SessionSettings.h"
#include "engine/trellid/detail/InternalDetectionResources.h"
#include "engine/trellid/detail/SessionOptions.h"
#include "engine/trellid/detail/SessionStateImpl.h"
#include "engine/utils/ThrowIfCallFailed.h"

namespace nq::trellid {

InternalDetectionSession::InternalDetectionSession(const std::shared_ptr<InternalDetectionResources>& resources,
                                                   const SessionSettings& settings, ResultReporterInterface* reporter,
                                                   const std::shared_ptr<SessionsWatcher>& watcher,
                                                   nq::utils::ProcessWatcher::Clock now)
    : RecognitionSessionImpl(watcher), reporter_(reporter), resources_(resources) {
    // Checked before the heatmap allocation below reads the width through this pointer.
    if (!resources_) throw std::invalid_argument("InternalDetectionSession: no detection resources");

    if (settings.HasOption("common.sessionTimeout")) {
        // Without a limit the option is present but has no effect: process_watcher_ stays null,
        // which is how the rest of the class can tell that there is none.
        if (const auto limit_ms = SessionTimeLimitMs(settings.GetOption("common.sessionTimeout"))) {
            nq::utils::ProcessWatcherSettings watcher_settings;
            watcher_settings.time_limit_ms = *limit_ms;
            // An empty `now` selects the constructor without a clock argument. It is tested before
            // it is moved from.
            process_watcher_ = now ? std::make_unique<nq::utils::ProcessWatcher>(watcher_settings, std::move(now))
                                   : std::make_unique<nq::utils::ProcessWatcher>(watcher_settings);
        }
    }
    if (settings.HasOption("markupContents")) markup_contents_ = settings.GetOption("markupContents");
    if (settings.HasOption("stagingMask")) {
        staging_mask_ = settings.GetOption("stagingMask");
        // Relies on markupContents having been read above. "refinder" with absent or empty markup
        // throws, while an empty mask is accepted without markup.
        if (!staging_mask_.empty() && markup_contents_.empty()) {
            throw std::runtime_error("stagingMask given without markupContents");
        }
    }

    // The destructor does not run for a constructor that throws: free what was allocated.
    try {
        for (int i = 0; i < kTurns; ++i) {
            NQ_THROW_IF_CALL_FAILED(NewMinImagePrototype(heatmaps_ + i, resources_->corrected_image_width_,
                                                         resources_->corrected_image_width_, 1,
                                                         GetMinTypByCType<HeatmapType>()));
            // Evidence is gathered on top of these pixels, so they must start at zero.
            NQ_THROW_IF_CALL_FAILED(ZeroFillMinImage(heatmaps_ + i));
        }
    } catch (...) {
        // Goes over all four, including those the loop had not reached, so it relies on
        // FreeMinImage accepting a MinImg that was never allocated. The rethrow keeps the original
        // exception.
        for (MinImg& heatmap : heatmaps_) FreeMinImage(&heatmap);
        throw;
    }
}

InternalDetectionSession::~InternalDetectionSession() {
    for (int i = 0; i < kTurns; ++i) {
        // The returned status is not turned into an exception here as it is elsewhere: one leaving
        // a destructor would end the program.
        FreeMinImage(heatmaps_ + i);
        FreeMinImage(best_focused_images_ + i);
    }
}

SessionState* InternalDetectionSession::GetSessionState() const { return new SessionStateImpl(-1); }

void InternalDetectionSession::Reset() {
    quad_mean_.fill(0.0);
    quad_sq_mean_.fill(0.0);
    // Cleared together with both means, since the count says how many outlines they stand for and
    // 0 marks them as empty.
    quad_count_ = 0;
    ResetFaceDetection();
    ResetFocusHistory();
}

void InternalDetectionSession::ResetFaceDetection() {
    for (int i = 0; i < kTurns; ++i) NQ_THROW_IF_CALL_FAILED(ZeroFillMinImage(heatmaps_ + i));
}

void InternalDetectionSession::ResetFocusHistory() {
    for (int i = 0; i < kTurns; ++i) {
        // Image, confidence and outline describe the same frame, so they are cleared as one; a
        // confidence left behind would belong to an image that is gone.
        NQ_THROW_IF_CALL_FAILED(FreeMinImage(best_focused_images_ + i));
        best_focus_confidences_[i] = 0.0;
        best_focused_quads_[i] = nq::quad2<double>();
    }
}

}  // namespace nq::trellid

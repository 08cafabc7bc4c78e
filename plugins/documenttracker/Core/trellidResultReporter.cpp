#include "plugins/documenttracker/Core/trellidResultReporter.h"

#include "platform/dispatch/Queue.h"
#include "plugins/documenttracker/Core/trellidVideoProcessingEngine.h"
#include "plugins/documenttracker/Core/trellidVideoProcessingEngineDelegate.h"
#include "plugins/documenttracker/Implementation/TrellidMatchResult.h"
#include "plugins/documenttracker/Implementation/TrellidProcessingFeedback.h"
#include "plugins/documenttracker/Implementation/TrellidSegmentationResult.h"

namespace {

// Posts `call` with the delegate found when it runs; dropped when the pipeline is gone by then.
template <class Call>
void postToDelegate(const std::weak_ptr<trellidVideoProcessingEngine>& pipeline, Call call) {
    dispatch::mainQueue()->async([pipeline, call = std::move(call)] {
        if (const auto p = pipeline.lock())
            if (const auto d = p->delegate()) call(*d);
    });
}

}  // namespace

void trellidResultReporter::SnapshotRejected() {
    if (const auto p = pipeline_.lock())
        if (const auto d = p->delegate()) d->trellidVideoProcessingEngineDidRejectSnapshot();
}

void trellidResultReporter::FeedbackReceived(const nq::trellid::ProcessingFeedback& feedback) {
    postToDelegate(pipeline_, [wrapped = TrellidProcessingFeedback(feedback)](trellidVideoProcessingEngineDelegate& d) {
        d.trellidVideoProcessingEngineDidReceiveFeedback(wrapped);
    });
}

void trellidResultReporter::DocumentMatched(const std::vector<nq::trellid::MatchResult>& match_results) {
    std::vector<TrellidMatchResult> wrapped(match_results.begin(), match_results.end());
    postToDelegate(pipeline_, [wrapped = std::move(wrapped)](trellidVideoProcessingEngineDelegate& d) {
        d.trellidVideoProcessingEngineDidMatchResult(wrapped);
    });
}

void trellidResultReporter::DocumentSegmented(
    const std::vector<nq::trellid::SegmentationResult>& segmentation_results) {
    std::vector<TrellidSegmentationResult> wrapped(segmentation_results.begin(), segmentation_results.end());
    postToDelegate(pipeline_, [wrapped = std::move(wrapped)](trellidVideoProcessingEngineDelegate& d) {
        d.trellidVideoProcessingEngineDidSegmentResult(wrapped);
    });
}

void trellidResultReporter::SnapshotProcessed(const nq::trellid::RecognitionResult&) {
    if (const auto p = pipeline_.lock())
        if (const auto d = p->delegate()) d->trellidVideoProcessingEngineDidProcessSnapshot();
}

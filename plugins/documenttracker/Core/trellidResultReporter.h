#pragma once
// The engine's reporter for a pipeline: forwards each session callback to the pipeline's
// delegate, at once on the frame thread or posted to the main queue.
#include "engine/trellid/values/ResultReporterInterface.h"

#include <memory>

class trellidVideoProcessingEngine;

class trellidResultReporter final : public nq::trellid::ResultReporterInterface {
public:
    void setPipeline(std::weak_ptr<trellidVideoProcessingEngine> pipeline) { pipeline_ = std::move(pipeline); }

    void SnapshotRejected() override;
    void FeedbackReceived(const nq::trellid::ProcessingFeedback& feedback) override;
    void DocumentMatched(const std::vector<nq::trellid::MatchResult>& match_results) override;
    void DocumentSegmented(const std::vector<nq::trellid::SegmentationResult>& segmentation_results) override;
    void SnapshotProcessed(const nq::trellid::RecognitionResult& result) override;
    void SessionEnded() override {}
    ~trellidResultReporter() override { pipeline_.reset(); }

private:
    std::weak_ptr<trellidVideoProcessingEngine> pipeline_;
};

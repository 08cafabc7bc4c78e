#pragma once

#include <vector>

#include "engine/trellid/values/MatchResult.h"
#include "engine/trellid/values/ProcessingFeedback.h"
#include "engine/trellid/values/SegmentationResult.h"

namespace nq::trellid {

class RecognitionResult;

// What a session tells its owner, on the thread that hands it a frame. The session does not own
// its reporter. Only SnapshotProcessed must be implemented.
class ResultReporterInterface {
public:
    virtual void SnapshotRejected() {}
    virtual void FeedbackReceived(const ProcessingFeedback& /*feedback*/) {}
    virtual void DocumentMatched(const std::vector<MatchResult>& /*match_results*/) {}
    virtual void DocumentSegmented(const std::vector<SegmentationResult>& /*segmentation_results*/) {}
    virtual void SnapshotProcessed(const RecognitionResult& result) = 0;
    virtual void SessionEnded() {}
    virtual ~ResultReporterInterface() = default;
};

}  // namespace nq::trellid

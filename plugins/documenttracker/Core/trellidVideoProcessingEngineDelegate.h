#pragma once
// What the video pipeline tells its owner. Every callback is optional.
#include <vector>

class TrellidMatchResult;
class TrellidProcessingFeedback;
class TrellidRecognitionResult;
class TrellidSegmentationResult;
struct TrellidSampleBuffer;

class trellidVideoProcessingEngineDelegate {
public:
    virtual ~trellidVideoProcessingEngineDelegate() = default;
    // Main thread, once per processed frame; the buffer is still valid.
    virtual void trellidVideoProcessingEngineDidRecognizeResult(const TrellidRecognitionResult&,
                                                                const TrellidSampleBuffer&) {}
    virtual void trellidVideoProcessingEngineDidRecognizeResult(const TrellidRecognitionResult&) {}
    // Posted to the main queue while a frame is processed.
    virtual void trellidVideoProcessingEngineDidMatchResult(const std::vector<TrellidMatchResult>&) {}
    virtual void trellidVideoProcessingEngineDidSegmentResult(const std::vector<TrellidSegmentationResult>&) {}
    virtual void trellidVideoProcessingEngineDidReceiveFeedback(const TrellidProcessingFeedback&) {}
    // Frame thread, while the core's lock is held: must not call back into the pipeline.
    virtual void trellidVideoProcessingEngineDidProcessSnapshot() {}
    virtual void trellidVideoProcessingEngineDidRejectSnapshot() {}
    virtual void trellidVideoProcessingEngineDidCancel() {}
};

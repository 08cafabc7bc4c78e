#pragma once
// The video pipeline the reader talks to: session start and end, device orientation to engine
// orientation, the region of interest, and delivery of every frame's result to the delegate on
// the main thread (the frame queue waits for it). Make it with create().
#include "engine/geometry/Rectangle.h"
#include "platform/ui/Geometry.h"
#include "plugins/documenttracker/Core/trellidResultReporter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class TrellidRecognitionCore;
class TrellidRecognitionResult;
class TrellidSessionSettings;
class trellidVideoProcessingEngineDelegate;
struct TrellidSampleBuffer;

class trellidVideoProcessingEngine : public std::enable_shared_from_this<trellidVideoProcessingEngine> {
public:
    // A pipeline over a new core (the plug-in bundle's engine) or over the one given.
    static std::shared_ptr<trellidVideoProcessingEngine> create(std::shared_ptr<TrellidRecognitionCore> core = {});
    ~trellidVideoProcessingEngine();

    static std::string version();
    // Device orientation (platform numbering) to the engine's clockwise quarter turns.
    static int getOrientationFrom(std::int64_t deviceOrientation);
    // The engine's region: each value truncated toward zero.
    static nq::trellid::Rectangle regionFrom(const ui::Rect& roi);

    std::shared_ptr<trellidVideoProcessingEngineDelegate> delegate() const;
    void setDelegate(std::weak_ptr<trellidVideoProcessingEngineDelegate> delegate);

    // Spawns a new session (TrellidException on failure); frames are accepted from then on.
    void startSession(ui::Size size);
    bool isSessionRunning() const;
    void endSession();

    // Frame queue: processes the frame over the region and returns after the result was delivered
    // on the main thread. Nothing at all while no session runs.
    void processSampleBuffer(const TrellidSampleBuffer& buffer, std::int64_t deviceOrientation, const ui::Rect& roi);
    // The same over the whole frame; delivers only the result without the buffer.
    void processSampleBuffer(const TrellidSampleBuffer& buffer, std::int64_t deviceOrientation);

    const std::shared_ptr<TrellidSessionSettings>& settings() const;
    const std::shared_ptr<TrellidRecognitionCore>& recognitionCore() const { return recognitionCore_; }

    std::int64_t actualOrientation() const { return actualOrientation_.load(); }
    ui::Size actualImageSize() const;

private:
    trellidVideoProcessingEngine() = default;
    void deliver(const TrellidRecognitionResult& result, const TrellidSampleBuffer* buffer);

    // Destroyed in reverse: the core (sessions, then the engine), the delegate, the reporter.
    trellidResultReporter resultReporter_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<trellidVideoProcessingEngineDelegate> delegate_;
    std::shared_ptr<TrellidRecognitionCore> recognitionCore_;
    std::atomic<std::int64_t> actualOrientation_{0};
    mutable std::mutex sizeMutex_;
    ui::Size actualImageSize_;
};

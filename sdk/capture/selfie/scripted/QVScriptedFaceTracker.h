#pragma once
// A stand-in for the outside face tracker: registered under "TrackingImpl" on request, it hands
// out scripted results, one per deliverNext() (tests) or 30 a second on its own queue while
// started (the demo). Each scripted pose comes with a frame of the synthetic face in that pose
// and its landmarks, so what the screen shows matches what the tracker reports.
#include "contracts/QVFaceTrackerImplProtocol.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/dispatch/Timer.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QVScriptedFaceTracker : public QVFaceTrackerImplProtocol,
                              public std::enable_shared_from_this<QVScriptedFaceTracker> {
public:
    struct Result {
        nlohmann::json rows;       // the result rows as the tracker reports them
        nlohmann::json landmarks;  // in the frame's pixels
        av::FacePose pose;         // the pose the frame is drawn in
    };
    // A tracked or lost face in a pose: the standard rows (quaternion of the turn and nod,
    // tracked flag, "validationScore") and the drawn face's landmarks for a `width` x `height`
    // frame.
    static Result pose(bool tracked, double yaw, double pitch, int width, int height, double confidence = 0.9);

    struct Script {
        int width = 360;  // frame size of the upright picture
        int height = 640;
        std::vector<Result> results;  // cycled; none: nothing is delivered
        bool autoRun = false;         // deliver 30 a second while started
    };

    // Registers the class under "TrackingImpl"; every instance plays `script`.
    static void registerClass(std::shared_ptr<Script> script);
    static void unregisterClass();
    // The instance made last, if it is still alive.
    static std::shared_ptr<QVScriptedFaceTracker> lastInstance();

    explicit QVScriptedFaceTracker(std::shared_ptr<Script> script);
    ~QVScriptedFaceTracker() override;

    void setOnResultAvailable(ResultCallback callback) override;
    void start() override;
    void stop() override;
    nlohmann::json landmarks() const override;

    bool isStarted() const { return started_.load(); }
    int startCount() const { return starts_.load(); }
    // Delivers the next scripted result on the calling thread (only while started); answers
    // whether it did.
    bool deliverNext();
    // Delivers `result` now, outside the script.
    bool deliver(const Result& result);

private:
    std::shared_ptr<Script> script_;
    mutable std::mutex mutex_;
    ResultCallback callback_;
    nlohmann::json currentLandmarks_;
    std::size_t next_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<int> starts_{0};
    dispatch::Timer timer_;
};

/*
 * Plays prepared face-tracking results through the tracker interface. A class object in the
 * runtime registry creates the instances, which share one script, and the newest instance is
 * remembered so that a test can drive it. Delivery works only between start() and stop(): a timer
 * or a direct call picks the next result, stores its landmarks and then calls back with a matching
 * synthetic frame.
 */
#include "sdk/capture/selfie/scripted/QVScriptedFaceTracker.h"

#include "platform/av/CaptureOutput.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/runtime/Registry.h"

#include <cmath>
#include <numbers>

namespace {

std::mutex gMutex;
// Weak, so remembering the newest tracker does not keep it alive; gMutex guards each access.
std::weak_ptr<QVScriptedFaceTracker> gLast;

class ScriptedClass final : public runtime::ClassOf<QVScriptedFaceTracker>, public QVFaceTrackerImplClass {
public:
    explicit ScriptedClass(std::shared_ptr<QVScriptedFaceTracker::Script> script)
        : ClassOf(kQVFaceTrackerClassName), script_(std::move(script)) {}
    std::shared_ptr<runtime::Object> create() const override { return createInstance(); }
    std::shared_ptr<QVFaceTrackerImplProtocol> createInstance() const override {
        auto tracker = std::make_shared<QVScriptedFaceTracker>(script_);
        std::lock_guard lock(gMutex);
        gLast = tracker;
        return tracker;
    }

private:
    std::shared_ptr<QVScriptedFaceTracker::Script> script_;
};

// One serial queue, made on first use and shared by the timers of all instances, so automatic
// deliveries never overlap.
const std::shared_ptr<dispatch::SerialQueue>& trackerQueue() {
    static const auto queue = dispatch::SerialQueue::create("scripted-face-tracker");
    return queue;
}

}  // namespace

// A yaw of 20 and a pitch of 0 give w = cos 10° = 0.985, y = sin 10° = 0.174 and zero for x and z,
// which Triple turns back into a third angle of 20.
QVScriptedFaceTracker::Result QVScriptedFaceTracker::pose(bool tracked, double yaw, double pitch, int width, int height,
                                                          double confidence) {
    const double rad = std::numbers::pi / 180.0;
    const double cy = std::cos(yaw * rad / 2), sy = std::sin(yaw * rad / 2);
    const double cx = std::cos(pitch * rad / 2), sx = std::sin(pitch * rad / 2);
    // The turn about y after the nod about x.
    const double w = cy * cx, x = cy * sx, y = sy * cx, z = -sy * sx;
    Result r;
    r.pose = {yaw, pitch};
    // Each row is a name and value pair, and the order counts: the quaternion fills rows 3 to 6
    // and the tracked flag is row 8, counted from 0.
    r.rows = nlohmann::json::array({{"frame", 0},
                                    {"fps", 30},
                                    {"faces", tracked ? 1 : 0},
                                    {"w", w},
                                    {"x", x},
                                    {"y", y},
                                    {"z", z},
                                    {"eyes", 1},
                                    {"tracked", tracked ? 1 : 0},
                                    {"validationScore", confidence}});
    r.landmarks = nlohmann::json::array();
    // Mirrored left to right as the screen shows the front camera's frame, so the dots sit on the
    // drawn features.
    for (const auto& [px, py] : av::syntheticFaceLandmarks(width, height, r.pose))
        r.landmarks.push_back({width - px, py});
    return r;
}

void QVScriptedFaceTracker::registerClass(std::shared_ptr<Script> script) {
    runtime::Registry::shared().registerClass(std::make_shared<ScriptedClass>(std::move(script)));
}

void QVScriptedFaceTracker::unregisterClass() { runtime::Registry::shared().unregisterClass(kQVFaceTrackerClassName); }

std::shared_ptr<QVScriptedFaceTracker> QVScriptedFaceTracker::lastInstance() {
    std::lock_guard lock(gMutex);
    return gLast.lock();
}

QVScriptedFaceTracker::QVScriptedFaceTracker(std::shared_ptr<Script> script) : script_(std::move(script)) {}

QVScriptedFaceTracker::~QVScriptedFaceTracker() { timer_.cancel(); }

void QVScriptedFaceTracker::setOnResultAvailable(ResultCallback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void QVScriptedFaceTracker::start() {
    // Set before the timer exists, because deliver() refuses results while the flag is false. The
    // timer's block holds the tracker weakly, so a running timer does not keep it alive.
    started_.store(true);
    ++starts_;
    if (script_ && script_->autoRun) {
        timer_ = dispatch::Timer::repeating(std::chrono::milliseconds(33), trackerQueue(), [weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->deliverNext();
        });
    }
}

void QVScriptedFaceTracker::stop() {
    started_.store(false);
    timer_.cancel();
}

nlohmann::json QVScriptedFaceTracker::landmarks() const {
    std::lock_guard lock(mutex_);
    return currentLandmarks_;
}

bool QVScriptedFaceTracker::deliverNext() {
    // An empty script has to be ruled out here, as the modulo below would otherwise divide by
    // zero.
    if (!script_ || script_->results.empty()) return false;
    Result result;
    {
        std::lock_guard lock(mutex_);
        // The result is copied so that the lock can be released before deliver(), which takes the
        // same non-recursive mutex. The position advances even if deliver() then refuses because
        // the tracker is not started.
        result = script_->results[next_ % script_->results.size()];
        ++next_;
    }
    return deliver(result);
}

// The landmarks are stored before the callback runs, so a receiver that asks landmarks() gets
// those of the current frame. The callback is copied and called outside the lock, because
// landmarks() locks the same mutex and would deadlock otherwise.
bool QVScriptedFaceTracker::deliver(const Result& result) {
    if (!started_.load()) return false;
    ResultCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = callback_;
        currentLandmarks_ = result.landmarks;
    }
    if (!callback) return false;
    const int w = script_ ? script_->width : 360;
    const int h = script_ ? script_->height : 640;
    // A source with just this one pose yields the matching picture as its first frame, which is
    // then turned from the sensor's orientation to upright portrait.
    auto source = av::makeSyntheticFaceSource({.width = w, .height = h, .poses = {result.pose}});
    const auto sensor = source->nextFrame();
    callback(std::make_shared<av::Frame>(av::orientedFrame(*sensor, av::VideoOrientation::Portrait)), result.rows);
    return true;
}

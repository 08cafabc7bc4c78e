/*
 * Drives frames from a camera input to outputs and observers at a set interval. While running, a
 * clock call posts work to the session's serial queue, which pulls one frame, delivers it and
 * schedules the next, so at most one timer is kept at a time. pumpFrame() runs the same pull on
 * the same queue on demand. mutex_ guards the lists and flags and is released before calling
 * sources, outputs or observers.
 */
#include "platform/av/CaptureSession.h"

#include "platform/dispatch/SerialQueue.h"

#include <algorithm>
#include <atomic>

namespace av {

namespace {
// One second over 30, rounded down to 33333333 ns. Sessions copy the value when constructed, so a
// later change does not reach existing ones.
std::atomic<std::int64_t> gDefaultIntervalNs{std::chrono::nanoseconds(std::chrono::seconds(1)).count() / 30};
}

FrameObserver::~FrameObserver() = default;

void CaptureSession::setDefaultFrameInterval(dispatch::Duration interval) { gDefaultIntervalNs = interval.count(); }
dispatch::Duration CaptureSession::defaultFrameInterval() { return dispatch::Duration(gDefaultIntervalNs.load()); }

CaptureSession::CaptureSession()
    : queue_(dispatch::SerialQueue::create("av.capture-session")), interval_(defaultFrameInterval()) {}

std::shared_ptr<CaptureSession> CaptureSession::create() {
    // The session hands out shared_from_this() and weak_from_this(), so it has to be owned by a
    // shared_ptr from the start.
    return std::shared_ptr<CaptureSession>(new CaptureSession());
}

CaptureSession::~CaptureSession() {
    if (nextFrame_) {
        nextFrame_->cancel();
    }
}

void CaptureSession::beginConfiguration() {
    std::lock_guard lock(mutex_);
    ++configuring_;
}

void CaptureSession::commitConfiguration() {
    std::lock_guard lock(mutex_);
    // Begin and commit nest by counting; a commit without a begin stays at zero.
    configuring_ = std::max(0, configuring_ - 1);
}

bool CaptureSession::isConfiguring() const {
    std::lock_guard lock(mutex_);
    return configuring_ > 0;
}

bool CaptureSession::canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const {
    if (!input) {
        return false;
    }
    std::lock_guard lock(mutex_);
    // One input per media type: a second camera is refused even if it is a different device.
    return std::none_of(inputs_.begin(), inputs_.end(), [&](const auto& i) {
        return i == input || i->device()->mediaType() == input->device()->mediaType();
    });
}

bool CaptureSession::addInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    if (!canAddInput(input)) {
        return false;
    }
    std::lock_guard lock(mutex_);
    inputs_.push_back(input);
    // Clears the kept frame so that currentFrame() pulls a new one instead of answering from the
    // earlier set of inputs.
    latest_.reset();
    return true;
}

void CaptureSession::removeInput(const std::shared_ptr<CaptureDeviceInput>& input) {
    std::lock_guard lock(mutex_);
    std::erase(inputs_, input);
    latest_.reset();
}

std::vector<std::shared_ptr<CaptureDeviceInput>> CaptureSession::inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

bool CaptureSession::canAddOutput(const std::shared_ptr<CaptureOutput>& output) const {
    if (!output) {
        return false;
    }
    // Asked before taking mutex_, so the output's mutex and the session's are not held together.
    const auto owner = output->session();
    if (owner && owner.get() != this) {
        return false;
    }
    std::lock_guard lock(mutex_);
    return std::find(outputs_.begin(), outputs_.end(), output) == outputs_.end();
}

bool CaptureSession::addOutput(const std::shared_ptr<CaptureOutput>& output) {
    if (!canAddOutput(output)) {
        return false;
    }
    // Attached before it is listed, so the output already has its connection when the queue first
    // finds it in outputs_.
    output->attach(shared_from_this());
    std::lock_guard lock(mutex_);
    outputs_.push_back(output);
    return true;
}

void CaptureSession::removeOutput(const std::shared_ptr<CaptureOutput>& output) {
    std::unique_lock lock(mutex_);
    const auto it = std::find(outputs_.begin(), outputs_.end(), output);
    if (it == outputs_.end()) {
        return;
    }
    outputs_.erase(it);
    // detach() takes the output's own mutex, so this one is released first.
    lock.unlock();
    output->detach();
}

std::vector<std::shared_ptr<CaptureOutput>> CaptureSession::outputs() const {
    std::lock_guard lock(mutex_);
    return outputs_;
}

SessionPreset CaptureSession::sessionPreset() const {
    std::lock_guard lock(mutex_);
    return preset_;
}

bool CaptureSession::canSetSessionPreset(SessionPreset) const { return true; }

void CaptureSession::setSessionPreset(SessionPreset preset) {
    std::lock_guard lock(mutex_);
    preset_ = preset;
}

void CaptureSession::startRunning() {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            return;
        }
        // Set under the lock so that a second start returns early, and released before
        // scheduleNextFrame() takes the same mutex.
        running_ = true;
    }
    scheduleNextFrame();
}

void CaptureSession::stopRunning() {
    dispatch::ScheduledCallPtr pending;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        // Moved out under the lock and cancelled outside it. Work already posted to the queue may
        // still pull a frame, but with running_ false it reaches no output.
        pending = std::move(nextFrame_);
    }
    if (pending) {
        pending->cancel();
    }
}

bool CaptureSession::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

dispatch::Duration CaptureSession::frameInterval() const {
    std::lock_guard lock(mutex_);
    return interval_;
}

void CaptureSession::setFrameInterval(dispatch::Duration interval) {
    {
        std::lock_guard lock(mutex_);
        interval_ = interval;
    }
    // Restarts a pump that a zero interval had stopped. If a frame is already pending it keeps its
    // old time, and the new interval applies from the one after.
    scheduleNextFrame();
}

void CaptureSession::scheduleNextFrame() {
    std::lock_guard lock(mutex_);
    // Zero or negative intervals switch the timer off, leaving pumpFrame() as the way to get
    // frames.
    if (!running_ || interval_ <= dispatch::Duration::zero() || (nextFrame_ && !nextFrame_->isCancelled())) {
        return;
    }
    // The pump posts to the session's queue; the clock's thread only schedules.
    std::weak_ptr<CaptureSession> weak = weak_from_this();
    nextFrame_ = dispatch::Clock::shared()->scheduleAfter(interval_, [weak] {
        if (const auto self = weak.lock()) {
            // Both steps hold only weak references, so a waiting timer or queued block does not
            // keep the session alive.
            self->queue_->async([weak] {
                if (const auto s = weak.lock()) {
                    {
                        std::lock_guard lock(s->mutex_);
                        // Cleared before scheduling again, or the check for a pending call would
                        // end the pump after one frame.
                        s->nextFrame_.reset();
                    }
                    s->pullAndDeliver();
                    s->scheduleNextFrame();
                }
            });
        }
    });
}

// Pulls one frame and stamps it, and while running delivers it to outputs first and observers
// second. Null means no camera input or no frame from it.
FramePtr CaptureSession::pullAndDeliver() {
    std::shared_ptr<CaptureDeviceInput> camera;
    std::vector<std::shared_ptr<CaptureOutput>> outputs;
    std::vector<std::shared_ptr<FrameObserver>> observers;
    bool running = false;
    {
        std::lock_guard lock(mutex_);
        for (const auto& i : inputs_) {
            if (i->source()) {
                camera = i;
            }
        }
        running = running_;
        // Works on copies of the lists, so callbacks can add or remove outputs without disturbing
        // the loops below; observers are held strongly until delivery ends.
        outputs = outputs_;
        std::erase_if(observers_, [](const auto& w) { return w.expired(); });
        for (const auto& w : observers_) {
            if (auto o = w.lock()) {
                observers.push_back(std::move(o));
            }
        }
    }
    if (!camera) {
        return nullptr;
    }
    const FramePtr raw = camera->source()->nextFrame();
    if (!raw) {
        return nullptr;
    }
    // The stamp goes on a copy, leaving the source's own frame unchanged.
    auto stamped = std::make_shared<Frame>(*raw);
    {
        std::lock_guard lock(mutex_);
        // Frames pulled while stopped are numbered too, so sequence_ can run ahead of delivered_.
        stamped->sequence = ++sequence_;
        stamped->time = dispatch::Clock::shared()->now();
        latest_ = stamped;
    }
    if (!running) {
        return stamped;
    }
    for (const auto& o : outputs) {
        // An output removed after the list was copied has no connection any more and is skipped,
        // as is one whose connection is disabled.
        if (const auto c = o->connectionWithMediaType(MediaType::Video); c && c->isEnabled()) {
            o->frameArrived(stamped, c);
        }
    }
    for (const auto& o : observers) {
        o->sessionDidOutputFrame(stamped);
    }
    std::lock_guard lock(mutex_);
    // Counts frames, not recipients: one frame sent to three outputs adds one, and so does a
    // running frame with no outputs.
    ++delivered_;
    return stamped;
}

FramePtr CaptureSession::pumpFrame() {
    FramePtr out;
    // Waits for the queue, so a manual pull cannot overlap a timed one and the result is ready on
    // return.
    queue_->sync([&] { out = pullAndDeliver(); });
    return out;
}

FramePtr CaptureSession::currentFrame() {
    {
        std::lock_guard lock(mutex_);
        if (latest_) {
            // May be an old frame if the session has stopped; a new one is pulled only when none
            // is kept.
            return latest_;
        }
    }
    return pumpFrame();
}

std::int64_t CaptureSession::framesDelivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
}

void CaptureSession::addFrameObserver(const std::weak_ptr<FrameObserver>& observer) {
    std::lock_guard lock(mutex_);
    // Held weakly; expired entries are removed during the next pull.
    observers_.push_back(observer);
}

}  // namespace av

#include "plugins/documenttracker/Core/trellidVideoProcessingEngine.h"

#include "engine/trellid/RecognitionEngine.h"
#include "platform/dispatch/Queue.h"
#include "plugins/documenttracker/Core/TrellidRecognitionCore.h"
#include "plugins/documenttracker/Core/TrellidSampleBuffer.h"
#include "plugins/documenttracker/Core/trellidVideoProcessingEngineDelegate.h"
#include "plugins/documenttracker/Implementation/TrellidRecognitionResult.h"

#include "engine/trellid/values/ImageOrientation.h"

std::shared_ptr<trellidVideoProcessingEngine> trellidVideoProcessingEngine::create(
    std::shared_ptr<TrellidRecognitionCore> core) {
    std::shared_ptr<trellidVideoProcessingEngine> pipeline(new trellidVideoProcessingEngine());
    pipeline->recognitionCore_ = core ? std::move(core) : std::make_shared<TrellidRecognitionCore>();
    pipeline->resultReporter_.setPipeline(pipeline);
    return pipeline;
}

trellidVideoProcessingEngine::~trellidVideoProcessingEngine() {
    recognitionCore_.reset();
    delegate_.reset();
}

std::string trellidVideoProcessingEngine::version() { return nq::trellid::RecognitionEngine::GetVersion(); }

int trellidVideoProcessingEngine::getOrientationFrom(std::int64_t deviceOrientation) {
    using nq::trellid::ImageOrientation;
    switch (deviceOrientation) {
        case 2:
            return static_cast<int>(ImageOrientation::InvertedPortrait);
        case 3:
            return static_cast<int>(ImageOrientation::Landscape);
        case 4:
            return static_cast<int>(ImageOrientation::InvertedLandscape);
        default:
            return static_cast<int>(ImageOrientation::Portrait);
    }
}

nq::trellid::Rectangle trellidVideoProcessingEngine::regionFrom(const ui::Rect& roi) {
    return {static_cast<int>(roi.origin.x), static_cast<int>(roi.origin.y), static_cast<int>(roi.size.width),
            static_cast<int>(roi.size.height)};
}

std::shared_ptr<trellidVideoProcessingEngineDelegate> trellidVideoProcessingEngine::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void trellidVideoProcessingEngine::setDelegate(std::weak_ptr<trellidVideoProcessingEngineDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

void trellidVideoProcessingEngine::startSession(ui::Size size) {
    recognitionCore_->initializeSessionWithReporter(&resultReporter_);
    std::lock_guard lock(sizeMutex_);
    actualImageSize_ = size;
}

bool trellidVideoProcessingEngine::isSessionRunning() const { return recognitionCore_->canProcessFrames(); }

void trellidVideoProcessingEngine::endSession() { recognitionCore_->setCanProcessFrames(false); }

const std::shared_ptr<TrellidSessionSettings>& trellidVideoProcessingEngine::settings() const {
    return recognitionCore_->settings();
}

ui::Size trellidVideoProcessingEngine::actualImageSize() const {
    std::lock_guard lock(sizeMutex_);
    return actualImageSize_;
}

void trellidVideoProcessingEngine::processSampleBuffer(const TrellidSampleBuffer& buffer,
                                                       std::int64_t deviceOrientation, const ui::Rect& roi) {
    if (!recognitionCore_->canProcessFrames()) return;
    actualOrientation_.store(deviceOrientation);
    const TrellidRecognitionResult result(
        recognitionCore_->processSampleBuffer(buffer, getOrientationFrom(deviceOrientation), regionFrom(roi)));
    deliver(result, &buffer);
}

void trellidVideoProcessingEngine::processSampleBuffer(const TrellidSampleBuffer& buffer,
                                                       std::int64_t deviceOrientation) {
    if (!recognitionCore_->canProcessFrames()) return;
    actualOrientation_.store(deviceOrientation);
    const TrellidRecognitionResult result(
        recognitionCore_->processSampleBuffer(buffer, getOrientationFrom(deviceOrientation)));
    deliver(result, nullptr);
}

void trellidVideoProcessingEngine::deliver(const TrellidRecognitionResult& result, const TrellidSampleBuffer* buffer) {
    // Waits for the main thread without holding any lock of the core.
    dispatch::mainQueue()->sync([&] {
        const auto d = delegate();
        if (!d) return;
        d->trellidVideoProcessingEngineDidRecognizeResult(result);
        if (buffer) d->trellidVideoProcessingEngineDidRecognizeResult(result, *buffer);
    });
}

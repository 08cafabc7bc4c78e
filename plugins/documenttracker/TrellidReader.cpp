/*
 * Runs document recognition over camera frames and reports its end to one handler. init creates
 * the overlay and the engine; setupForSession sets timeout, handler, session and view;
 * setTrellidMasks picks the document types and starts recognition. Frames enter by captureOutput,
 * and the engine answers through the delegate methods, which feed the overlay or, on a terminal
 * result, stop recognition and call the handler. lock_ must be recursive, since methods holding it
 * call others that take it; the handler and the region have mutexes of their own.
 */
#include "plugins/documenttracker/TrellidReader.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/ui/Image.h"
#include "plugins/documenttracker/Core/TrellidSampleBuffer.h"
#include "plugins/documenttracker/Core/trellidVideoProcessingEngine.h"
#include "plugins/documenttracker/Implementation/TrellidRecognitionResult.h"
#include "plugins/documenttracker/Implementation/TrellidSessionSettings.h"
#include "plugins/documenttracker/TrellidException.h"
#include "plugins/documenttracker/TrellidLog.h"
#include "plugins/documenttracker/TrellidOrientation.h"
#include "plugins/documenttracker/TrellidSubviews.h"

#include <unicode/coll.h>
#include <unicode/regex.h>

#include <algorithm>

namespace {

constexpr int kCancelCode = 999;

bool isLandscape(std::int64_t deviceOrientation) { return deviceOrientation == 3 || deviceOrientation == 4; }

// Locale-aware ascending order (the root collation), for the equality test of a mask change.
std::vector<std::string> sortedLocalized(std::vector<std::string> list) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    // Without a collator the order falls back to plain byte comparison.
    if (U_FAILURE(status) || !collator) {
        std::sort(list.begin(), list.end());
        return list;
    }
    std::stable_sort(list.begin(), list.end(), [&](const std::string& a, const std::string& b) {
        UErrorCode s = U_ZERO_ERROR;
        return collator->compareUTF8(a, b, s) == UCOL_LESS;
    });
    return list;
}

}  // namespace

TrellidReader::TrellidReader(std::shared_ptr<TrellidRecognitionCore> core) : core_(std::move(core)) {}

std::shared_ptr<TrellidReader> TrellidReader::create(std::shared_ptr<TrellidRecognitionCore> core) {
    std::shared_ptr<TrellidReader> reader(new TrellidReader(std::move(core)));
    // init waits until a shared_ptr owns the reader: during construction, weak_from_this in
    // defaultCreateEngine would give an empty pointer and the engine would have no delegate.
    reader->init();
    return reader;
}

std::shared_ptr<TrellidReader> TrellidReader::sharedInstance() {
    static const auto* shared = new std::shared_ptr<TrellidReader>(create());  // never destroyed
    return *shared;
}

void TrellidReader::init() {
    trellidSubviews_ = std::make_shared<TrellidSubviews>();
    configureEngine();
}

TrellidReader::~TrellidReader() { stopRecognition(); }

void TrellidReader::setupForSession(const std::shared_ptr<av::CaptureSession>& session,
                                    const std::shared_ptr<ui::View>& view, std::function<void(bool)> handler) {
    // Replaces any timeout set earlier, so a caller that wants another value has to set it after
    // this call.
    setSessionTimeout(500);
    {
        std::lock_guard lock(handlerMutex_);
        didEndRecognitionHandler_ = std::move(handler);
    }
    configureWithSession(session);
    configureWithView(view);
}

void TrellidReader::configureEngine() {
    std::lock_guard lock(lock_);
    if (engine_) return;
    // Assigned before the two updates below, which both reach the settings through engine_.
    engine_ = defaultCreateEngine();
    updateSessionTimeout();
    updateTrellidMasks();
}

std::shared_ptr<trellidVideoProcessingEngine> TrellidReader::defaultCreateEngine() {
    auto pipeline = trellidVideoProcessingEngine::create(core_);
    pipeline->setDelegate(weak_from_this());
    pipeline->settings()->removeEnabledDocumentTypes("*");
    return pipeline;
}

void TrellidReader::configureWithView(const std::shared_ptr<ui::View>& view) {
    const auto subviews = trellidSubviews_;
    // Capturing by reference works because sync returns only after the block has run; an
    // asynchronous post would need copies.
    dispatch::mainQueue()->sync([&] { subviews->configurateQuadrangleViewWithView(view); });
}

float TrellidReader::sessionTimeout() const {
    std::lock_guard lock(lock_);
    return sessionTimeout_;
}

void TrellidReader::setSessionTimeout(float seconds) {
    std::lock_guard lock(lock_);
    sessionTimeout_ = seconds;
    updateSessionTimeout();
}

void TrellidReader::updateSessionTimeout() {
    std::lock_guard lock(lock_);
    engine_->settings()->setValue(TrellidSessionSettings::floatText(sessionTimeout_), kTrellidSessionTimeoutOption);
}

std::vector<std::string> TrellidReader::trellidMasks() const {
    std::lock_guard lock(lock_);
    return trellidMasks_;
}

void TrellidReader::setTrellidMasks(const std::vector<std::string>& masks) {
    std::lock_guard lock(lock_);
    if (trellidMasks_ == sortedLocalized(masks)) return;
    trellidMasks_ = masks;
    // The types are resolved and handed to the engine before the restart, so the new session
    // begins with them. The stop is needed because startRecognition returns at once while
    // recognition_ is set. A change to an empty list stops recognition and does not start it
    // again.
    updateTrellidMasks();
    if (recognition_) stopRecognition();
    startRecognition();
}

void TrellidReader::updateTrellidMasks() {
    std::lock_guard lock(lock_);
    // The stored list becomes the resolved type names, so trellidMasks() gives those back rather
    // than the expressions the caller passed.
    trellidMasks_ = validDocumentsIdFromList(trellidMasks_);
    engine_->settings()->setEnabledDocumentTypes(trellidMasks_);
}

// Treats each mask as a case-insensitive regular expression that may match anywhere in a supported
// type name. Names are collected mask by mask, without duplicates: with groups {aa.id, bb.id} and
// {bb.id}, masks "BB" and "id" give bb.id, then aa.id. The caller must hold lock_ or otherwise
// keep engine_ in place.
std::vector<std::string> TrellidReader::validDocumentsIdFromList(const std::vector<std::string>& masks) const {
    const auto groups = engine_->settings()->getSupportedDocumentTypes();
    std::vector<std::string> found;
    for (const auto& mask : masks) {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parseError{};
        std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(mask), UREGEX_CASE_INSENSITIVE, parseError, status));
        if (U_FAILURE(status) || !pattern) break;  // later masks are not looked at
        for (const auto& group : groups)
            for (const auto& name : group) {
                // Held in a variable because the matcher refers to its input without copying it; a
                // temporary would be gone before find runs.
                const icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
                UErrorCode s = U_ZERO_ERROR;
                std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, s));
                if (U_FAILURE(s) || !matcher) continue;
                const bool hit = matcher->find(s) && U_SUCCESS(s);
                if (hit && std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
            }
    }
    // Masks that select nothing become "*". A lone "*" also ends here: it is not a valid
    // expression, so the loop breaks with nothing found. An empty mask list stays empty.
    if (found.empty() && !masks.empty()) return {"*"};
    return found;
}

bool TrellidReader::canRecognizeAnyDocument() const {
    std::lock_guard lock(lock_);
    return !trellidMasks_.empty();
}

void TrellidReader::startRecognition() {
    std::lock_guard lock(lock_);
    if (recognition_ || trellidMasks_.empty()) return;
    recognition_ = true;
    try {
        // roiMutex_ is taken while lock_ is held; nothing here takes them the other way round, and
        // new code must keep that order. The size is that of the region stored last, by a frame or
        // by currentRoi.
        const ui::Rect r = roi();
        engine_->startSession(r.size);
    } catch (const TrellidException& e) {
        // No session: frames stay refused and a later start tries again.
        recognition_ = false;
        trellidLog(std::string(TrellidException::name()) + ": " + e.reason());
    }
}

void TrellidReader::stopRecognition() {
    std::lock_guard lock(lock_);
    if (!recognition_) return;
    // Cleared before the session ends, so a nested call on the same thread returns at once instead
    // of ending it twice.
    recognition_ = false;
    if (engine_ && engine_->isSessionRunning()) engine_->endSession();
}

bool TrellidReader::recognition() const {
    std::lock_guard lock(lock_);
    return recognition_;
}

void TrellidReader::captureOutput(const TrellidSampleBuffer& buffer) {
    if (!engine_->isSessionRunning()) return;
    // An upright picture is read as a sensor's frame of a phone held in landscape left: unturned.
    constexpr std::int64_t kUnturnedDevice = 3;
    const std::int64_t device = buffer.upright ? kUnturnedDevice : TrellidOrientation::deviceOrientation();
    // The whole frame as the engine turns it, from this frame's own size: frames of another size
    // than the session's preset are still read whole.
    const int engineTurns = trellidVideoProcessingEngine::getOrientationFrom(device);
    const double w = buffer.width, h = buffer.height;
    // An odd number of turns swaps the sides: a 1280 by 720 buffer gives a region 720 wide and
    // 1280 high, an even number leaves 1280 by 720.
    const ui::Rect region = engineTurns % 2 != 0 ? ui::Rect{0, 0, h, w} : ui::Rect{0, 0, w, h};
    // Region and overlay geometry are stored before the frame is processed, so that results
    // delivered during processing are drawn with this frame's sizes.
    setRoi(region);
    trellidSubviews_->setFrameGeometry({{w, h}, buffer.upright, engineTurns});
    engine_->processSampleBuffer(buffer, device, region);
}

// Keeps the side lengths but drops the origin, and lays the long side by the device orientation. A
// stored 1280 by 720 stays so for device 3 or 4 and becomes 720 by 1280 for every other value,
// including unknown and face up.
ui::Rect TrellidReader::turnedRoi(const ui::Rect& stored) const {
    const double m = std::max(stored.size.width, stored.size.height);
    const double n = std::min(stored.size.width, stored.size.height);
    return isLandscape(TrellidOrientation::deviceOrientation()) ? ui::Rect{0, 0, m, n} : ui::Rect{0, 0, n, m};
}

ui::Rect TrellidReader::currentRoi() {
    std::lock_guard lock(roiMutex_);
    // The turned region is written back, so roi() and the next session start see it too.
    roi_ = turnedRoi(roi_);
    return roi_;
}

ui::Rect TrellidReader::roi() const {
    std::lock_guard lock(roiMutex_);
    return roi_;
}

void TrellidReader::setRoi(const ui::Rect& roi) {
    std::lock_guard lock(roiMutex_);
    roi_ = roi;
}

ui::Image TrellidReader::imageFromSampleBuffer(const TrellidSampleBuffer& buffer) const {
    if (!buffer.isValidBGRA()) return {};
    return ui::Image::fromPixels(buffer.width, buffer.height, static_cast<int>(buffer.bytesPerRow),
                                 ui::PixelFormat::BGRA8, {buffer.baseAddress, buffer.length});
}

void TrellidReader::didEndRecognition(const std::optional<foundation::Error>& error) {
    std::function<void(bool)> handler;
    {
        std::lock_guard lock(handlerMutex_);
        // The handler is copied under the mutex and called outside it, so it may call
        // setupForSession itself without a deadlock. It stays stored and runs again at the next
        // end.
        handler = didEndRecognitionHandler_;
    }
    if (handler) handler(!error.has_value());
}

void TrellidReader::trellidviewControllerDidCancel() {
    // The error makes the handler receive false; a terminal result passes none and gives true.
    didEndRecognition(foundation::Error::withDescription(className(), kCancelCode, "user cancel"));
}

ui::Color TrellidReader::colorQuadrangle() const { return trellidSubviews_->colorQuadrangle(); }

void TrellidReader::setColorQuadrangle(std::optional<ui::Color> color) {
    trellidSubviews_->setColorQuadrangle(std::move(color));
}

void TrellidReader::trellidVideoProcessingEngineDidRecognizeResult(const TrellidRecognitionResult& result,
                                                                   const TrellidSampleBuffer&) {
    if (!result.isTerminal()) return;
    // Stopping comes first so that a handler may start recognition again; with recognition_ still
    // set, that start would do nothing.
    stopRecognition();
    didEndRecognition(std::nullopt);
}

void TrellidReader::trellidVideoProcessingEngineDidMatchResult(const std::vector<TrellidMatchResult>& results) {
    // currentRoi turns the region to the device orientation at the time of the callback, which may
    // differ from the one the frame was taken in.
    trellidSubviews_->trellidVideoProcessingEngineDidMatchResult(results, currentRoi());
}

void TrellidReader::trellidVideoProcessingEngineDidSegmentResult(
    const std::vector<TrellidSegmentationResult>& results) {
    trellidSubviews_->trellidVideoProcessingEngineDidSegmentResult(results, currentRoi());
}

void TrellidReader::trellidVideoProcessingEngineDidReceiveFeedback(const TrellidProcessingFeedback& feedback) {
    trellidSubviews_->trellidVideoProcessingEngineDidReceiveFeedback(feedback, currentRoi());
}

void TrellidReader::trellidVideoProcessingEngineDidCancel() { trellidviewControllerDidCancel(); }

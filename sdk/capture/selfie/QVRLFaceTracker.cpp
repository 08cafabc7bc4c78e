/*
 * Turns tracker results into published values and preview pictures, and runs a separate capture
 * session for movies. A result enters at resultAvailable, is published at once, and then leaves
 * its picture in a one-place slot that a block on the main thread empties. Tracking and recording
 * take turns: startDetecting stops the session before it starts the tracker, and
 * prepareForRecording stops the tracker before it builds or restarts the session. startRecordingAt
 * gives a path only once that preparation has attached a movie output.
 */
#include "sdk/capture/selfie/QVRLFaceTracker.h"

#include "contracts/QVFaceTrackerImplProtocol.h"
#include "platform/av/AVUtilities.h"
#include "platform/av/CaptureDevice.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/MovieFileOutput.h"
#include "platform/av/VideoPreviewLayer.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/Uuid.h"
#include "platform/runtime/Registry.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "sdk/capture/selfie/QVSelfieDebugPhoto.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace {

// Zero-based positions of rows in the result array. valueFromResult finds these by position, and
// the confidence by name.
constexpr std::size_t kRowW = 3;
constexpr std::size_t kRowX = 4;
constexpr std::size_t kRowY = 5;
constexpr std::size_t kRowZ = 6;
constexpr std::size_t kRowTracked = 8;

// The number of a [name, number] row; none for anything else.
std::optional<double> rowNumber(const nlohmann::json& result, std::size_t index) {
    if (!result.is_array() || index >= result.size()) return std::nullopt;
    const auto& row = result[index];
    if (!row.is_array() || row.size() < 2) return std::nullopt;
    // The last element is the number, so a row with extra elements between name and number still
    // reads.
    const auto& last = row.back();
    if (last.is_number()) return last.get<double>();
    // A flag counts as 1 or 0, which lets the tracked row be either a boolean or a number.
    if (last.is_boolean()) return last.get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

// A name that is not a string is shown as its JSON text, and a row without elements gives an empty
// name.
std::string rowName(const nlohmann::json& row) {
    if (row.is_array() && !row.empty() && row.front().is_string()) return row.front().get<std::string>();
    return row.is_array() && !row.empty() ? row.front().dump() : std::string();
}

// Trailing zeros go first, then a bare point: 0.5 passes from "0.500000" to "0.5", and 2 from
// "2.000000" through "2." to "2". The point stops the loop, so the zeros of 100 survive.
std::string numberText(double v) {
    std::string s = qv_format("%.6f", v);
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// The frame mirrored left to right, as a picture for the preview layer.
ui::Image mirroredImage(const av::Frame& frame) {
    std::vector<std::uint8_t> pixels(frame.bgra.size());
    const int stride = frame.stride();
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* src = frame.bgra.data() + static_cast<std::size_t>(y) * stride;
        std::uint8_t* dst = pixels.data() + static_cast<std::size_t>(y) * stride;
        // Pixels move as whole groups of four bytes, which keeps the channel order. In a row 4
        // pixels wide, target pixel 0 comes from source pixel 3, at byte 12.
        for (int x = 0; x < frame.width; ++x) std::copy_n(src + 4 * (frame.width - 1 - x), 4, dst + 4 * x);
    }
    return ui::Image::fromPixels(frame.width, frame.height, stride, ui::PixelFormat::BGRA8, pixels);
}

}  // namespace

// Shared by the tracker's thread and the posted block, with every field guarded by `mutex`.
// `posted` is true from the moment a block is due until that block has emptied the slot. The block
// holds its own reference, so the slot outlives the tracker if need be.
struct QVRLFaceTracker::PendingPicture {
    std::mutex mutex;
    ui::Image image;
    std::optional<std::string> debugText;
    bool posted = false;
};

std::shared_ptr<QVRLFaceTracker> QVRLFaceTracker::create() {
    auto tracker = std::shared_ptr<QVRLFaceTracker>(new QVRLFaceTracker);
    // Binding waits until a shared_ptr owns the object. Inside the constructor weak_from_this()
    // would still be empty, and the callback could never lock it.
    tracker->bindTracker();
    return tracker;
}

QVRLFaceTracker::QVRLFaceTracker() : previewLayer_(std::make_shared<ui::Layer>()) {
    previewLayer_->setContentsGravity(ui::ContentsGravity::ResizeAspect);
    // The label exists only in this scenario; elsewhere a non-null debugLabel_ is what switches
    // the debug text on.
    if (kDebugPhotoScenario.value()) {
        debugLabel_ = std::make_shared<ui::Label>();
        debugLabel_->setNumberOfLines(0);
        debugLabel_->setTextAlignment(ui::TextAlignment::Left);
        debugLabel_->setTextColor(ui::Color::greenColor().withAlpha(0.85));
        debugLabel_->setBackgroundColor(ui::Color::white(0, 0.2));
    }
}

QVRLFaceTracker::~QVRLFaceTracker() {
    // tracker() hands out shared ownership, so the outside tracker may live longer than this
    // object and must not keep its callback.
    if (tracker_) tracker_->setOnResultAvailable({});
}

void QVRLFaceTracker::bindTracker() {
    const auto settings = QVSessionValues::settings();
    // Missing settings count as face tracking being allowed.
    const bool disabled = settings && settings->liveness().isFaceTrackingDisabled();
    if (!disabled) {
        if (const auto cls = runtime::classConformingTo<QVFaceTrackerImplClass>(kQVFaceTrackerClassName))
            tracker_ = cls->createInstance();
    }
    if (!tracker_) return;
    // A weak reference avoids a cycle, as this object owns the tracker that is given the callback.
    // Once locked, `self` keeps the object alive until the result has been handled.
    tracker_->setOnResultAvailable([weak = weak_from_this()](const av::FramePtr& frame, const nlohmann::json& result) {
        if (const auto self = weak.lock()) self->resultAvailable(frame, result);
    });
}

void QVRLFaceTracker::setPreviewFrame(const ui::Rect& frame) {
    previewLayer_->setFrame(frame);
    // The bounds are copied under the lock so that resultAvailable never has to read the layer
    // itself from the tracker's thread.
    std::lock_guard lock(boundsMutex_);
    previewBounds_ = previewLayer_->bounds();
}

QVRLFaceTrackerValue QVRLFaceTracker::valueFromResult(const nlohmann::json& result) {
    QVRLFaceTrackerValue value;
    const auto w = rowNumber(result, kRowW);
    const auto x = rowNumber(result, kRowX);
    const auto y = rowNumber(result, kRowY);
    const auto z = rowNumber(result, kRowZ);
    const auto tracked = rowNumber(result, kRowTracked);
    // Zero fills in for a missing number. Presence is tested apart from the value, so a true pose
    // of 0 can still be tracked, while a filled-in 0 cannot.
    value.w = w.value_or(0);
    value.x = x.value_or(0);
    value.y = y.value_or(0);
    value.z = z.value_or(0);
    // A short or malformed result is no face, rather than a read past its rows.
    value.tracked = w && x && y && z && tracked && *tracked != 0;
    value.confidence = numericValueForKey(result, "validationScore").value_or(0);
    return value;
}

void QVRLFaceTracker::resultAvailable(const av::FramePtr& frame, const nlohmann::json& result) {
    QVRLFaceTrackerValue value = valueFromResult(result);
    const bool hasFrame = frame && !frame->empty();
    ui::Rect bounds;
    {
        // Held just long enough to copy the rectangle, so setPreviewFrame does not wait for the
        // landmark mapping.
        std::lock_guard lock(boundsMutex_);
        bounds = previewBounds_;
    }
    if (hasFrame) {
        const ui::Size fullSize{static_cast<double>(frame->width), static_cast<double>(frame->height)};
        // Landmarks come from the tracker object, not from `result`. tracker_ is set here because
        // the callback is bound only when there is one. Without a frame there is no size to scale
        // by, and the points stay empty.
        value.landmarksPointPreview = convertLandmarksPointPreviewFrame(bounds, fullSize, tracker_->landmarks());
    }
    // Sent before the text and picture are built, so subscribers do not wait for the pixel copy.
    facesSignal_.sendNext(value);

    std::optional<std::string> debugText;
    if (debugLabel_) {
        if (!value.tracked) {
            // The range starts inverted so that the first y within -1 to 1 sets both ends. Until
            // then Y_DIF reads -2.0000; after y values of 0.1 and 0.3 it reads 0.2000. Losing the
            // face starts the range again.
            lowestY_ = 1.0;
            highestY_ = -1.0;
        }
        std::string text;
        for (std::size_t row = kRowW; row <= kRowTracked && result.is_array() && row < result.size(); ++row) {
            const auto number = rowNumber(result, row);
            text += qv_format("%@, %@\n", rowName(result[row]), number ? numberText(*number) : std::string("-"));
            if (row == kRowY && value.tracked && number) {
                lowestY_ = std::min(lowestY_, *number);
                highestY_ = std::max(highestY_, *number);
            }
        }
        text += qv_format("Y_DIF, %.4f\n", highestY_ - lowestY_);
        text += qv_format("Confidence: %.4f", value.confidence);
        debugText = std::move(text);
    }
    // The pixel copy is done on this thread and outside the lock, which leaves the main thread
    // just the handover.
    ui::Image image = hasFrame ? mirroredImage(*frame) : ui::Image{};
    if (!pendingPicture_) pendingPicture_ = std::make_shared<PendingPicture>();
    const auto pending = pendingPicture_;
    {
        std::lock_guard lock(pending->mutex);
        // A result without a frame leaves a waiting picture in place instead of blanking it.
        if (!image.isNull()) pending->image = std::move(image);
        if (debugText) pending->debugText = std::move(debugText);
        // The exchange sets the flag and tells whether it was already set. Three results arriving
        // before the main thread runs queue one block, which shows the third picture.
        if (std::exchange(pending->posted, true)) return;  // the posted block takes the newest
    }
    dispatch::mainQueue()->async([weakLayer = std::weak_ptr<ui::Layer>(previewLayer_), label = debugLabel_, pending] {
        ui::Image picture;
        std::optional<std::string> text;
        {
            std::lock_guard lock(pending->mutex);
            picture = std::exchange(pending->image, ui::Image{});
            text = std::exchange(pending->debugText, std::nullopt);
            // Cleared under the same lock that empties the slot. If it were cleared later, a
            // result stored in between would find `posted` still true, queue nothing, and wait
            // until another result came.
            pending->posted = false;
        }
        // The label and layer are updated after the lock is released, so slow drawing work does
        // not hold up the tracker's thread.
        if (label && text) label->setText(*text);
        if (const auto layer = weakLayer.lock(); layer && !picture.isNull()) layer->setContents(std::move(picture));
    });
}

std::optional<double> QVRLFaceTracker::numericValueForKey(const nlohmann::json& result, const std::string& key) {
    if (!result.is_array()) return std::nullopt;
    for (const auto& row : result) {
        if (!row.is_array() || row.empty() || !row.front().is_string() || row.front().get<std::string>() != key)
            continue;
        // A row with the right name but no number is passed over and the search goes on. Unlike in
        // rowNumber, a boolean does not count.
        if (!row.back().is_number()) continue;
        return row.back().get<double>();
    }
    return std::nullopt;
}

std::vector<ui::Point> QVRLFaceTracker::convertLandmarksPointPreviewFrame(const ui::Rect& preview, ui::Size fullSize,
                                                                          const nlohmann::json& landmarks) {
    std::vector<ui::Point> points;
    // The size check also protects the divisions below from a zero width or height.
    if (!landmarks.is_array() || fullSize.width <= 0 || fullSize.height <= 0) return points;
    // The fit keeps the frame's proportions and centres it, hence both a scale and an offset. A
    // 720 x 1280 frame in a 360 x 800 preview at the origin becomes 360 x 640 starting at y = 80,
    // so landmark (100, 200) lands on (50, 180).
    const ui::Rect fitted = av::makeRectWithAspectRatioInsideRect(fullSize, preview);
    const double sx = fitted.size.width / fullSize.width;
    const double sy = fitted.size.height / fullSize.height;
    points.reserve(landmarks.size());
    for (const auto& entry : landmarks) {
        if (!entry.is_array() || entry.size() < 2 || !entry[0].is_number() || !entry[1].is_number()) continue;
        points.push_back(
            {entry[0].get<double>() * sx + fitted.origin.x, entry[1].get<double>() * sy + fitted.origin.y});
    }
    return points;
}

void QVRLFaceTracker::startDetecting() {
    // The old picture is cleared even when there is no tracker to supply new ones.
    dispatch::mainQueue()->async([weakLayer = std::weak_ptr<ui::Layer>(previewLayer_)] {
        if (const auto layer = weakLayer.lock()) layer->setContents(ui::Image{});
    });
    if (!tracker_) return;
    prepareForTracking();
    tracker_->start();
    // mixPreviewLayers puts this layer on top of previewLayer_, where it would cover the tracker's
    // pictures.
    if (captureVideoPreviewLayer_) captureVideoPreviewLayer_->removeFromSuperlayer();
    showDebugLabel();
}

void QVRLFaceTracker::prepareForTracking() {
    // The session is stopped but kept, so the next prepareForRecording restarts it without
    // building it again.
    if (session_) session_->stopRunning();
}

void QVRLFaceTracker::stopDetecting() {
    if (tracker_) tracker_->stop();
}

void QVRLFaceTracker::prepareForRecording() {
    stopDetecting();
    if (!session_) setupAVCapture();
    if (session_) session_->startRunning();
    mixPreviewLayers();
}

bool QVRLFaceTracker::setupAVCapture() {
    // The order matters: the first step sets session_, which the others use without checking. The
    // chain ends at the first step that fails.
    return createSessionWithFrontalCamera() && addMic() && checkCanRecordToFile() && setupPreviewLayer();
}

bool QVRLFaceTracker::createSessionWithFrontalCamera() {
    auto session = av::CaptureSession::create();
    const auto camera = av::DeviceRegistry::shared().defaultDevice(av::MediaType::Video, av::DevicePosition::Front);
    if (!camera) return false;
    foundation::Error error;
    const auto input = av::CaptureDeviceInput::create(camera, &error);
    session->beginConfiguration();
    if (!input || !session->canAddInput(input)) return false;  // configuration left open, session dropped
    session->addInput(input);
    session->commitConfiguration();
    // Stored only once the camera is in, so a failure up to here leaves session_ null and a later
    // prepareForRecording tries again.
    session_ = std::move(session);
    return true;
}

bool QVRLFaceTracker::addMic() {
    const auto mic = av::DeviceRegistry::shared().defaultDevice(av::MediaType::Audio);
    const auto input = av::CaptureDeviceInput::create(mic);
    if (!input || !session_->canAddInput(input)) return false;
    session_->addInput(input);
    return true;
}

bool QVRLFaceTracker::checkCanRecordToFile() {
    movieOutput_ = av::MovieFileOutput::create();
    if (!session_->canAddOutput(movieOutput_)) return false;
    session_->addOutput(movieOutput_);
    // Frames leave the sensor in landscape; the movie is written upright like the preview.
    if (const auto connection = movieOutput_->connectionWithMediaType(av::MediaType::Video))
        connection->setVideoOrientation(av::VideoOrientation::Portrait);
    return true;
}

bool QVRLFaceTracker::setupPreviewLayer() {
    captureVideoPreviewLayer_ = av::VideoPreviewLayer::create(session_);
    captureVideoPreviewLayer_->setVideoGravity(av::VideoGravity::ResizeAspect);
    captureVideoPreviewLayer_->connection()->setVideoOrientation(av::VideoOrientation::Portrait);
    captureVideoPreviewLayer_->setBackgroundColor(ui::Color::clearColor());
    return true;
}

void QVRLFaceTracker::mixPreviewLayers() {
    // With no capture layer there is nothing to add. The layer's frame is set in its parent's
    // coordinates, so it takes the parent's bounds, not its frame.
    const auto mix = [self = shared_from_this()] {
        if (!self->captureVideoPreviewLayer_) return;
        self->previewLayer_->addSublayer(self->captureVideoPreviewLayer_);
        self->captureVideoPreviewLayer_->setFrame(self->previewLayer_->bounds());
    };
    // Waiting here means the layers are in place when the call returns.
    dispatch::mainQueue()->sync(mix);  // at once on the main thread
}

std::optional<std::filesystem::path> QVRLFaceTracker::startRecordingAt(
    const std::filesystem::path& folder, std::shared_ptr<av::CaptureFileOutputRecordingDelegate> delegate) {
    // The session() test rules out an output that was created but is not attached to a session.
    if (!movieOutput_ || movieOutput_->isRecording() || !movieOutput_->session()) return std::nullopt;
    // A random name keeps recordings in the same folder from colliding. The path is returned when
    // recording is requested, before the movie is complete; the delegate hears how it ends.
    const auto url = folder / (foundation::Uuid::random().string() + ".mov");
    movieOutput_->startRecordingToOutputFileURL(url, std::move(delegate));
    return url;
}

void QVRLFaceTracker::stopRecording() {
    if (movieOutput_) movieOutput_->stopRecording();
}

void QVRLFaceTracker::showDebugLabel() {
    if (!debugLabel_) return;
    dispatch::mainQueue()->async([label = debugLabel_] {
        // Removed first, so a repeated start moves the label to whichever view is now on top. With
        // no window it stays off screen.
        label->removeFromSuperview();
        ui::Window* window = ui::Window::keyWindow();
        ui::ViewController* top = window ? window->rootViewController().get() : nullptr;
        while (top && top->presentedViewController()) top = top->presentedViewController();
        if (!top) return;
        const auto& view = top->view();
        view->addSubview(label);
        // The height is measured from the text held at this moment. The label then spans the full
        // width, centred vertically: 200 high in a view of 800 puts it at y = 300.
        const ui::Size size = label->sizeThatFits({view->bounds().size.width, view->bounds().size.height});
        label->setFrame(
            {{0, (view->bounds().size.height - size.height) / 2}, {view->bounds().size.width, size.height}});
    });
}

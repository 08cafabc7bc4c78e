/*
 * Drives the selfie video screen as a state machine whose stage lives in videoStepChanged_.
 * sendStage publishes a stage and handleStage turns it into texts, animations and recording; on
 * the main thread this finishes before sendStage returns. Face values flow from the tracker
 * through the pipeline in setupDetectedFace into faceValues_, where headTurnValue decides when to
 * advance. From stage 8 on, two timers lead, and recordSequenceInProgress_ together with
 * recordingTickerRunning_ lets a tap and a timeout share one way of stopping. The tracker and the
 * views, apart from the read-aloud label and the Cancel button, exist only after viewDidLoad.
 */
#include "sdk/capture/selfie/QVRLVideoViewController.h"

#include "platform/av/AVError.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Path.h"
#include "sdk/capture/selfie/CalculateStandardDeviation.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"
#include "sdk/capture/selfie/QVVideoRecorder.h"
#include "sdk/capture/selfie/QVViewLandmarks.h"
#include "sdk/capture/selfie/Triple.h"
#include "sdk/chat/kit/QVScreenTheme.h"
#include "sdk/chat/kit/QVUIExtensions.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/extensions/QVLog.h"
#include "sdk/core/extensions/QVWeak.h"
#include "sdk/core/image/QVImageProcessing.h"
#include "sdk/core/network/QVSocket.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/theme/QVBundle.h"

#include <chrono>

namespace {

constexpr double kFaceWidth = 258;
// Half of kFaceWidth (258 / 2), so the top and bottom of the frame are half circles. At a height
// of 258 the shape is a full circle, at 339 an upright capsule. Change both constants together.
constexpr double kFaceCornerRadius = 129;
constexpr double kAnimationSide = 75;
constexpr const char* kGifKey = "gifAnimation";
constexpr const char* kTextChangeKey = "textChangingAnimation";

double faceHeight() {
    return QVConstantForSize({{568, 258}, {667, 339}, {736, 380}, {812, 380}, {896, 380}, {-1, 339}});
}
double stepGap() { return QVConstantForSize({{568, 36}, {667, 34}, {736, 50}, {812, 50}, {896, 50}, {-1, 50}}); }
double animationBottom() {
    return QVConstantForSize({{568, 40}, {667, 58}, {736, 55}, {812, 73}, {896, 157}, {-1, 58}});
}
double readAloudFont() { return QVConstantForSize({{568, 32}, {667, 37}, {736, 37}, {812, 37}, {896, 37}, {-1, 37}}); }
double readAloudWidth() {
    return QVConstantForSize({{568, 280}, {667, 325}, {736, 325}, {812, 325}, {896, 325}, {-1, 325}});
}

// The role is a pointer to a KYCColorConfig getter, so a call site names the colour it wants and
// the fallback used when the config leaves that colour empty.
ui::Color themeColor(std::optional<ui::Color> (KYCColorConfig::*role)() const, const ui::Color& fallback) {
    return qv_or((qv_screenColors().get()->*role)(), fallback);
}

// Fractional seconds, so that losses shorter than a second can be measured. faceLossTime_ reserves
// 0 for "not lost", which works because the current wall time is far from the clock's epoch.
double wallSeconds() {
    const auto since = dispatch::Clock::shared()->wallNow().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

// Runs `fn` on the main thread: at once when already there.
void onMain(std::function<void()> fn) {
    // Running at once matters for order: a stage sent from the main thread is fully handled before
    // the sender's next line, whereas a queued block would run after it.
    if (dispatch::isMainThread())
        fn();
    else
        dispatch::mainQueue()->async(std::move(fn));
}

}  // namespace

// The label and the button are made here and not in viewDidLoad, so an owner can already hook up
// cancelButton() before the view is loaded.
QVRLVideoViewController::QVRLVideoViewController(std::shared_ptr<QVVideoRecorder> recorder, std::string readAloud)
    : videoRecorder_(std::move(recorder)), readAloud_(std::move(readAloud)) {
    readAloudLabel_ = std::make_shared<ui::Label>();
    readAloudLabel_->setText(readAloud_);
    registerStepChangeObserver();
    cancelButton_ = std::make_shared<ui::Button>();
}

QVRLVideoViewController::~QVRLVideoViewController() {
    // Each of these may be null: without face tracking there is no pipeline, and the head-turn
    // observer exists only between stages 1 and 8. The stage subscription captures a bare `this`,
    // so it has to end here.
    for (const auto& d : {stageSubscription_, facePipeline_, headTurnSubscription_})
        if (d) d->dispose();
    // The tracker is created in viewDidLoad, so it is null when the screen is destroyed without
    // its view ever having been loaded.
    if (tracker_) tracker_->stopDetecting();
    QVLogUI("QVRLVideoViewController dealloc");
}

// The texts are read before subscribing. The subject replays its current empty stage on
// subscription, but weak_from_this() is still empty inside the constructor, so that first delivery
// does nothing.
void QVRLVideoViewController::registerStepChangeObserver() {
    stepTexts_[0] = qv_screenText("step_1");
    stepTexts_[1] = qv_screenText("step_2");
    stepTexts_[2] = qv_screenText("step_3");
    hintRecord_ = qv_screenText("video_record_hint");
    hintHorizontal_ = qv_screenText("turn_face_horizontal");
    hintVertical_ = qv_screenText("turn_face_vertical");
    hintRead_ = qv_screenText("video_read_hint");
    // The subscription ends with the screen, so `this` is alive while a stage is delivered; the
    // hop to the main thread holds the screen only weakly (this runs in the constructor, before
    // any owner exists, so the weak pointer is taken per stage).
    stageSubscription_ = videoStepChanged_.subscribeNext([this](const Stage& stage) {
        std::weak_ptr<ui::ViewController> weak = weak_from_this();
        onMain([weak, stage] {
            if (const auto screen = qv_lock<QVRLVideoViewController>(weak)) screen->handleStage(stage);
        });
    });
}

void QVRLVideoViewController::handleStage(const Stage& stage) {
    // The labels and image views used below are created in viewDidLoad; a stage that arrives
    // earlier is dropped, not stored for later.
    if (!isViewLoaded()) return;
    // Stays empty for the ended stage and for an unknown one, which makes setHint clear the label.
    std::string hint;
    switch (stage.value_or(0)) {
        case QVSelfieStageFace:
            setAloudHidden(true);
            stepLabel_->setText(stepTexts_[0]);
            hint = hintRecord_;
            startHeadTurnObserver();
            // A restart can come here after an earlier attempt, whose last animation would
            // otherwise stay on the layer.
            turnFaceGifImageView_->layer()->removeAnimation(kGifKey);
            break;
        case QVSelfieStageTurnSideways:
            stepLabel_->setText(stepTexts_[1]);
            viewLandmarksPointPreview_->setHidden(false);
            hint = hintHorizontal_;
            setGifWithName("turn_face_horizontal", true);
            break;
        case QVSelfieStageNod:
            hint = hintVertical_;
            setGifWithName("turn_face_vertical", true);
            break;
        case QVSelfieStagePrepareRecording:
            stepLabel_->setText(stepTexts_[2]);
            viewLandmarksPointPreview_->setHidden(true);
            hint = hintRead_;
            // After a nod this runs inside headTurnValue, called by the very subscription being
            // disposed. Clearing the pointer as well lets a later stage 1 subscribe anew, since
            // startHeadTurnObserver does nothing while it is set.
            if (headTurnSubscription_) {
                headTurnSubscription_->dispose();
                headTurnSubscription_.reset();
            }
            tracker_->prepareForRecording();
            // Starts the sequence only because it is not in progress yet; toggleRecording would
            // otherwise end it. startDetectingOnAppearing clears the flag before it sends a stage
            // for this reason.
            toggleRecording();
            break;
        case QVSelfieStageRecording:
            hint = hintRead_;
            // Taps on the animation count from here until the ended stage, so a tap can stop a
            // running recording but cannot start a sequence or cut the countdown short.
            tapsTaken_ = true;
            setGifWithName("loader", false);
            break;
        case QVSelfieStageEnded:
            tapsTaken_ = false;
            setGifWithName("recording_end", false);
            break;
        default:
            break;
    }
    setHint(hint);
}

void QVRLVideoViewController::setHint(const std::string& text) {
    // Stages 8 and 16 share the reading hint, so the second one does not slide the same text in
    // again. An empty text skips this test and always replaces what is shown.
    if (!text.empty() && text == hintDownLabel_->text()) return;
    hintDownLabel_->setText(text);
    auto transition = std::make_shared<ui::Animation>();
    transition->keyPath = "transition.moveIn.fromRight.easeInEaseOut";
    transition->duration = 0.3;
    hintDownLabel_->layer()->addAnimation(kTextChangeKey, std::move(transition));
}

// The order builds the layers: the camera preview goes to the very back, then the face frame, then
// the cover. The setup methods further down read tracker_, videoCoverView_ and faceImageView_, so
// those must be created first.
void QVRLVideoViewController::viewDidLoad() {
    QVViewController::viewDidLoad();
    const auto& root = view();
    // The screen starts as if the face had just been lost, so untracked values arriving more than
    // kLossInterval from now are already held back by the throttle.
    faceLossTime_ = wallSeconds();
    viewLandmarksPointPreview_ = QVViewLandmarks::initInView(*root);
    faceImageView_ = std::make_shared<ui::ImageView>();
    root->addSubview(faceImageView_);
    tracker_ = QVRLFaceTracker::create();
    root->layer()->insertSublayer(tracker_->previewLayer(), 0);
    tracker_->setPreviewFrame(root->bounds());
    // Without face tracking facePipeline_ stays null, which also keeps startHeadTurnObserver from
    // subscribing.
    if (tracker_->canTrackAnyFace()) setupDetectedFace();
    setupCover();
    setupDimmer();
    setupTurnFaceAnimation();
    setupHintLabels();
    setupFaceImageView();
    setupReadAloudLabel();
    setupCancelButton();
}

void QVRLVideoViewController::setupCover() {
    videoCoverView_ = std::make_shared<ui::View>();
    videoCoverView_->setBackgroundColor(ui::Color::blackColor());
    view()->addSubview(videoCoverView_);
}

void QVRLVideoViewController::setupDimmer() {
    dimmerView_ = std::make_shared<ui::View>();
    dimmerView_->setBackgroundColor(ui::Color::blackColor().withAlpha(0.6));
    dimmerView_->setUserInteractionEnabled(false);
    // Sitting under the opaque cover, the dimmer is visible only through the face-shaped hole,
    // where it darkens the camera picture behind the text to read. It needs the cover to exist
    // already.
    view()->insertSubviewBelow(dimmerView_, videoCoverView_.get());
}

void QVRLVideoViewController::setupTurnFaceAnimation() {
    turnFaceGifImageView_ = std::make_shared<ui::ImageView>();
    turnFaceGifImageView_->setUserInteractionEnabled(true);
    // The screen owns the image view, which holds the recognizer and its closure; a strong pointer
    // here would close the circle and keep the screen alive.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    turnFaceGifImageView_->addGestureRecognizer(std::make_shared<ui::GestureRecognizer>([weak](ui::GestureRecognizer&) {
        const auto self = qv_lock<QVRLVideoViewController>(weak);
        if (self && self->tapsTaken_) self->toggleRecording();
    }));
    videoCoverView_->addSubview(turnFaceGifImageView_);
}

void QVRLVideoViewController::setupHintLabels() {
    const ui::Color hintColour = themeColor(&KYCColorConfig::cameraHintText, ui::Color::whiteColor());
    hintUpLabel_ = std::make_shared<ui::Label>();
    hintUpLabel_->setNumberOfLines(1);
    hintUpLabel_->setFont(ui::Font::system(20, ui::FontWeight::Medium));
    hintUpLabel_->setTextColor(hintColour);
    hintUpLabel_->setTextAlignment(ui::TextAlignment::Center);
    hintUpLabel_->setText(qv_screenText("video_face_hint"));
    hintDownLabel_ = std::make_shared<ui::Label>();
    hintDownLabel_->setNumberOfLines(4);
    hintDownLabel_->setFont(ui::Font::system(18));
    hintDownLabel_->setTextColor(hintColour);
    hintDownLabel_->setTextAlignment(ui::TextAlignment::Center);
    stepLabel_ = std::make_shared<ui::Label>();
    stepLabel_->setNumberOfLines(3);
    stepLabel_->setFont(ui::Font::system(12));
    stepLabel_->setTextColor(hintColour.withAlpha(0.75));
    stepLabel_->setTextAlignment(ui::TextAlignment::Center);
    for (const auto& label : {hintUpLabel_, hintDownLabel_, stepLabel_}) view()->addSubview(label);
}

void QVRLVideoViewController::setupFaceImageView() {
    faceImageView_->layer()->setBorderWidth(8);
    faceImageView_->layer()->setCornerRadius(kFaceCornerRadius);
    // With tracking, the frame starts in the "not detected" colour until setupDetectedFaceUI
    // changes it. Without tracking nothing will update it later, so it gets the "detected" colour
    // for good.
    faceImageView_->layer()->setBorderColor(
        tracker_->canTrackAnyFace() ? themeColor(&KYCColorConfig::videoFaceNotDetected, ui::Color::redColor())
                                    : themeColor(&KYCColorConfig::videoFaceDetected, ui::Color::greenColor()));
}

void QVRLVideoViewController::setupReadAloudLabel() {
    // Zero means no line limit, as the text to read can have any length.
    readAloudLabel_->setNumberOfLines(0);
    readAloudLabel_->setTextAlignment(ui::TextAlignment::Center);
    readAloudLabel_->setFont(ui::Font::system(readAloudFont(), ui::FontWeight::Medium));
    readAloudLabel_->setTextColor(themeColor(&KYCColorConfig::videoReadAloudLabelText, ui::Color::greenColor()));
    view()->addSubview(readAloudLabel_);
}

void QVRLVideoViewController::setupCancelButton() {
    cancelButton_->setTitle(qv_screenText("alert_cancel"));
    cancelButton_->setTitleFont(ui::Font::system(16));
    cancelButton_->setTitleColor(themeColor(&KYCColorConfig::cameraCancelText, ui::Color::whiteColor()),
                                 ui::StateHighlighted);
    view()->addSubview(cancelButton_);
}

// Places the lower items from the bottom up, each resting on the one below: animation, hint, step
// text, face frame. The mask comes last because it is cut from the final face frame.
void QVRLVideoViewController::viewDidLayoutSubviews() {
    QVViewController::viewDidLayoutSubviews();
    const ui::Rect bounds = view()->bounds();
    const double width = bounds.size.width;
    // The lower edge for the content, raised by the bottom safe area.
    const double guide = bounds.size.height - view()->safeAreaInsets().bottom;
    const auto fitHeight = [](ui::Label& label, double w) { return label.sizeThatFits({w, 10'000}).height; };

    // The camera picture fills the screen; a view first loaded at another size follows it here.
    if (tracker_->previewLayer()->frame() != bounds) tracker_->setPreviewFrame(bounds);
    videoCoverView_->setFrame(bounds);
    dimmerView_->setFrame(bounds);
    // With a guide of 667 and a bottom gap of 58, animTop is 667 - 58 - 75 = 534 and hintTop is
    // 534 - 57 = 477. A step text 15 high then starts at 477 - 6 - 15 = 456, and with a gap of 34
    // and a height of 339 the face frame starts at 83.
    const double animTop = guide - animationBottom() - kAnimationSide;
    turnFaceGifImageView_->setFrame({{(width - kAnimationSide) / 2, animTop}, {kAnimationSide, kAnimationSide}});

    const double hintWidth = width - 56;
    const double hintTop = animTop - 57;
    const double hintHeight = fitHeight(*hintDownLabel_, hintWidth);
    hintDownLabel_->setFrame({{(width - hintWidth) / 2, hintTop}, {hintWidth, hintHeight}});
    // A taller step text grows upwards and pushes the face frame up with it, which also moves the
    // area that isTrackedInFrame tests.
    const double stepHeight = fitHeight(*stepLabel_, hintWidth);
    const double stepTop = hintTop - 6 - stepHeight;
    stepLabel_->setFrame({{(width - hintWidth) / 2, stepTop}, {hintWidth, stepHeight}});
    const double faceH = faceHeight();
    const ui::Rect face{{(width - kFaceWidth) / 2, stepTop - stepGap() - faceH}, {kFaceWidth, faceH}};
    faceImageView_->setFrame(face);

    const double upWidth = width - 76;
    hintUpLabel_->setFrame({{(width - upWidth) / 2, 30}, {upWidth, fitHeight(*hintUpLabel_, upWidth)}});
    const double readWidth = readAloudWidth();
    const double readHeight = fitHeight(*readAloudLabel_, readWidth);
    // Centred on the face frame, not on the screen, so the text lies over the hole in the cover.
    readAloudLabel_->setFrame({{face.midX() - readWidth / 2, face.midY() - readHeight / 2}, {readWidth, readHeight}});
    cancelButton_->sizeToFit();
    const ui::Size cancel = cancelButton_->frame().size;
    cancelButton_->setFrame({{20, guide - 26 - cancel.height}, cancel});
    setupCoverMask();
}

// Cuts the face-shaped hole into the cover. Under the even-odd rule a point inside both the
// rounded rectangle and the full one is crossed twice and left unfilled, so the mask hides the
// cover there and the camera shows through.
void QVRLVideoViewController::setupCoverMask() {
    auto mask = std::make_shared<ui::ShapeLayer>();
    // The radius is read from the frame's layer, so setupFaceImageView must have run; hole and
    // border then follow the same curve.
    ui::Path path = ui::Path::roundedRect(faceImageView_->frame(), faceImageView_->layer()->cornerRadius());
    path.addRect(view()->frame());
    mask->setPath(std::move(path));
    mask->setFillRule(ui::FillRule::EvenOdd);
    mask->setFrame(videoCoverView_->bounds());
    videoCoverView_->layer()->setMask(std::move(mask));
}

void QVRLVideoViewController::viewWillAppear(bool animated) {
    QVViewController::viewWillAppear(animated);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true, animated);
    startDetectingOnAppearing();
}

// Begins the whole flow again, both on each appearance and after an interruption. The flag is
// cleared first, which also ends a recording still running, and only then is the first stage sent.
void QVRLVideoViewController::startDetectingOnAppearing() {
    setRecordSequenceInProgress(false);
    // Without tracking, stage 8 is handled within this call, so prepareForRecording runs before
    // startDetecting.
    sendStage(tracker_->canTrackAnyFace() ? QVSelfieStageFace : QVSelfieStagePrepareRecording);
    tracker_->startDetecting();
}

bool QVRLVideoViewController::isTrackedInFrame(const QVRLFaceTrackerValue& value) const {
    // No landmarks counts as not tracked, which also keeps the division below away from zero.
    if (!value.tracked || value.landmarksPointPreview.empty()) return false;
    const ui::Rect face = faceImageView_->frame();
    std::size_t inside = 0;
    for (const auto& p : value.landmarksPointPreview)
        if (face.contains(p)) ++inside;
    // The share must be above kInFrameShare, not equal to it: of 20 points, 17 inside give exactly
    // 0.85 and fail, while 18 give 0.9 and pass.
    return static_cast<double>(inside) / static_cast<double>(value.landmarksPointPreview.size()) > kInFrameShare;
}

// Builds the path from raw tracker values to faceValues_: move to the main thread, tighten
// `tracked`, throttle, then drop values while a recording sequence runs. The closures lock the
// screen weakly because the screen itself owns the subscription.
void QVRLVideoViewController::setupDetectedFace() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    const auto self = [weak] { return qv_lock<QVRLVideoViewController>(weak); };
    const auto inFrame =
        tracker_->facesSignal().deliverOn(rx::Scheduler::main()).map([self](const QVRLFaceTrackerValue& value) {
            // Works on a copy, since the signal hands out a const value and `tracked` is narrowed
            // here from "a face was found" to "the face is inside the frame". The later steps see
            // only the narrowed meaning.
            QVRLFaceTrackerValue v = value;
            if (const auto screen = self()) {
                screen->viewLandmarksPointPreview_->drawLandmarks(v.landmarksPointPreview);
                v.tracked = screen->isTrackedInFrame(v);
            }
            return v;
        });
    // The start of a loss passes at once; a loss older than the interval waits and is dropped
    // by the next value.
    const auto held = [self](const QVRLFaceTrackerValue& v) {
        // Tells the throttle whether to hold a value, and keeps faceLossTime_ up to date as it
        // does so. After a tracked face, a loss first seen at 0 s passes, one at 0.05 s passes
        // too, and one at 0.15 s is held because it exceeds 0.1 s.
        const auto screen = self();
        if (!screen) return false;
        if (v.tracked) {
            screen->faceLossTime_ = 0;
            return false;
        }
        const double now = wallSeconds();
        if (screen->faceLossTime_ == 0) {
            screen->faceLossTime_ = now;
            return false;
        }
        return now - screen->faceLossTime_ > kLossInterval;
    };
    // combineLatestWith also fires when the sequence flag changes, so when a sequence ends the
    // latest face value is delivered once more and the border is refreshed without waiting for the
    // tracker.
    const auto throttled =
        inFrame.throttle(std::chrono::milliseconds(100), held, rx::Scheduler::main())
            .combineLatestWith(recordSequenceStatusChanged())
            .filter([](const std::tuple<QVRLFaceTrackerValue, bool>& pair) { return !std::get<1>(pair); })
            .map([](const std::tuple<QVRLFaceTrackerValue, bool>& pair) { return std::get<0>(pair); });
    // One pipeline, shared by the border colour and the head-turn observer.
    facePipeline_ = throttled.subscribeNext([self](const QVRLFaceTrackerValue& v) {
        if (const auto screen = self()) {
            // The head-turn observer runs inside this call and may already have changed the stage
            // by the time the border is coloured.
            screen->faceValues_.sendNext(v);
            screen->setupDetectedFaceUI(v);
        }
    });
}

void QVRLVideoViewController::setupDetectedFaceUI(const QVRLFaceTrackerValue& value) {
    faceImageView_->layer()->setBorderColor(
        value.tracked ? themeColor(&KYCColorConfig::videoFaceDetected, ui::Color::greenColor())
                      : themeColor(&KYCColorConfig::videoFaceNotDetected, ui::Color::redColor()));
}

void QVRLVideoViewController::startHeadTurnObserver() {
    // One observer from stage 1 until stage 8; a repeated stage 1 keeps it.
    if (!facePipeline_ || headTurnSubscription_) return;
    // faceValues_ is a plain subject without replay, so the new observer waits for the next face
    // value instead of judging an old one.
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    headTurnSubscription_ = faceValues_.subscribeNext([weak](const QVRLFaceTrackerValue& v) {
        if (const auto screen = qv_lock<QVRLVideoViewController>(weak)) screen->headTurnValue(v);
    });
}

// Advances the stages from face values. Stage 1 needs one tracked value; stages 2 and 4 need the
// head angle to vary enough over the last kWindowSize values, measured by standard deviation so
// that the direction of the movement does not matter.
void QVRLVideoViewController::headTurnValue(const QVRLFaceTrackerValue& value) {
    const int stage = currentStage().value_or(0);
    if (stage == QVSelfieStageFace && value.tracked) {
        sendStage(QVSelfieStageTurnSideways);
        return;
    }
    if (value.tracked) {
        // QVRLFaceTrackerValue declares y before x, so the parts are passed by name in the order
        // w, x, y, z.
        const STriple angles = Triple::quaternion2EulerianAngle(value.w, value.x, value.y, value.z);
        // The sideways turn is judged by the third angle, the nod by the second.
        const double angle = stage == QVSelfieStageTurnSideways ? angles.third : angles.second;
        // Tested before the index moves. The index starts at -1 and reaches 29 with the 30th
        // value, so `filled` turns true on the 31st. That one lands in slot 0, which the test
        // below skips, so the first deviation comes with the 32nd tracked value in a row.
        window_.filled = window_.filled || window_.index > 28;
        window_.index = (window_.index + 1) % kWindowSize;
        const double oldItem = window_.ring[static_cast<std::size_t>(window_.index)];
        window_.ring[static_cast<std::size_t>(window_.index)] = angle;
        if (window_.index > 0) {
            // A deviation of 0 doubles as "not computed yet" and leads to a full pass over the
            // ring. With a mean of 0 it stays 0, and the next value tries the full pass again.
            if (window_.deviation == 0 && window_.filled) {
                window_.mean = CalculateStandardDeviation::avgArr(window_.ring);
                if (window_.mean != 0) window_.deviation = CalculateStandardDeviation::standardDeviation(window_.ring);
            } else if (window_.deviation != 0) {
                // The update needs both the old and the new mean, so window_.mean is overwritten
                // only after the deviation has been worked out.
                const double mean = CalculateStandardDeviation::changeOldAvg(window_.mean, kWindowSize, oldItem, angle);
                window_.deviation = CalculateStandardDeviation::standardDeviation(window_.deviation, kWindowSize,
                                                                                  oldItem, angle, window_.mean, mean);
                window_.mean = mean;
            }
        }
    } else {
        // One untracked value throws away all collected angles, so a movement must be made without
        // losing the face.
        window_ = HeadTurnWindow{};
    }
    const double limit = stage == QVSelfieStageTurnSideways ? kTurnDeviationLimit : kNodDeviationLimit;
    if (window_.deviation > limit) {
        // Cleared before the stage is sent, so the nod starts from an empty window and angles of
        // the sideways turn cannot count towards it.
        window_ = HeadTurnWindow{};
        // The stages are powers of two, so doubling gives the next one: 2 becomes 4 and 4 becomes
        // 8.
        sendStage(stage * 2);
    }
}

void QVRLVideoViewController::setRecordSequenceInProgress(bool inProgress) {
    // The subject would pass on a repeated value, so this check keeps listeners from seeing the
    // same state twice. It also ends the mutual calls between this method and endRecordingTicker.
    if (recordSequenceInProgress_.value() == inProgress) return;
    recordSequenceInProgress_.sendNext(inProgress);
    if (!inProgress) endRecordingTicker();
}

void QVRLVideoViewController::toggleRecording() {
    if (recordSequenceInProgress()) {
        setRecordSequenceInProgress(false);
        return;
    }
    setRecordSequenceInProgress(true);
    showTextAndPrepareRecording();
}

void QVRLVideoViewController::showTextAndPrepareRecording() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    onMain([weak] {
        const auto screen = qv_lock<QVRLVideoViewController>(weak);
        if (!screen) return;
        screen->setGifWithName("countdown", false);
        // Four ticks, the first at once: the countdown ends after three seconds.
        screen->countdownTimer_ = dispatch::Timer::once(std::chrono::seconds(3), dispatch::mainQueue(), [weak] {
            const auto s = qv_lock<QVRLVideoViewController>(weak);
            if (!s) return;
            s->setAloudHidden(false);
            // On failure startRecording has already ended the sequence, so neither the ticker flag
            // nor the second timer is set.
            if (!s->startRecording()) return;
            // Six ticks a second apart, or fewer once the sequence is no longer in progress.
            s->recordingTickerRunning_ = true;
            s->recordingTimer_ = dispatch::Timer::once(std::chrono::seconds(6), dispatch::mainQueue(), [weak] {
                const auto t = qv_lock<QVRLVideoViewController>(weak);
                if (t) t->endRecordingTicker();
            });
            // Comes after the flag and the timer are set, because endRecordingTicker does nothing
            // until the flag is true.
            if (!s->recordSequenceInProgress()) s->endRecordingTicker();
        });
    });
}

// Reached from the six-second timer and from setRecordSequenceInProgress(false), for example after
// a tap. The flag is lowered first, so when the call below leads back here the second entry
// returns and stopRecording runs once.
void QVRLVideoViewController::endRecordingTicker() {
    if (!recordingTickerRunning_) return;
    recordingTickerRunning_ = false;
    recordingTimer_.cancel();
    setRecordSequenceInProgress(false);
    stopRecording();
}

// Called when the countdown is over, with the text already shown. It publishes stage 16 only once
// the tracker has returned a file URL.
bool QVRLVideoViewController::startRecording() {
    const auto url = tracker_->startRecordingAt(QVFileCache::instance()->tempDirectoryPath(), videoRecorder_);
    if (!url) {
        // No movie output (no front camera or no microphone): the sequence ends and says why.
        setAloudHidden(true);
        // The ticker is not running yet, so this does not reach stopRecording; the ended stage
        // therefore has to be sent separately, and it goes out before the recorder reports the
        // error.
        setRecordSequenceInProgress(false);
        sendStage(QVSelfieStageEnded);
        videoRecorder_->recordingDidNotStart(
            av::avError(av::kAVErrorDeviceNotConnected, "The camera or the microphone is not available"));
        return false;
    }
    sendStage(QVSelfieStageRecording);
    QVLog("Video recording at %@", url->string());
    return true;
}

void QVRLVideoViewController::stopRecording() {
    tracker_->stopRecording();
    sendStage(QVSelfieStageEnded);
}

// Does not restart at once but waits until the application is active again, then shakes the face
// frame and begins again from the first stage.
void QVRLVideoViewController::recordingWasInterrupted() {
    std::weak_ptr<ui::ViewController> weak = weak_from_this();
    becameActive_ = foundation::NotificationCenter::defaultCenter().addObserver(
        kQVApplicationDidBecomeActiveNotification, [weak](const foundation::Notification&) {
            // The hop to the queue moves the reset of the observer token out of the notification
            // callback that the token belongs to.
            dispatch::mainQueue()->async([weak] {
                const auto screen = qv_lock<QVRLVideoViewController>(weak);
                // Two activations may both queue a block before the first one runs; the second
                // finds the token gone and does nothing.
                if (!screen || !screen->becameActive_) return;
                screen->becameActive_.reset();  // the first activation only
                qv_shake(*screen->faceImageView_);
                screen->startDetectingOnAppearing();
            });
        });
}

void QVRLVideoViewController::setAloudHidden(bool hidden) {
    dimmerView_->setHidden(hidden);
    readAloudLabel_->setHidden(hidden);
    if (hidden) return;
    // When showing, both views start fully transparent and fade in together. The dimmer's own 0.6
    // black is in its background colour, so an alpha of 1 still lets the camera picture through.
    dimmerView_->setAlpha(0);
    readAloudLabel_->setAlpha(0);
    ui::View::animate(0.3, [this] {
        dimmerView_->setAlpha(1);
        readAloudLabel_->setAlpha(1);
    });
}

void QVRLVideoViewController::setGifWithName(const std::string& name, bool repeats) {
    const auto& gifLayer = turnFaceGifImageView_->layer();
    // Removed before the new image is looked up, so when no image has that name the old animation
    // stops and nothing replaces it.
    gifLayer->removeAnimation(kGifKey);
    const ui::Image gif = qv_gifNamed(name);
    if (gif.isNull()) return;
    auto animation = std::make_shared<ui::Animation>();
    animation->keyPath = "contents";
    // A still image becomes a list of one frame. The conditional yields a temporary vector, and
    // binding it to the const reference keeps it alive to the end of the method.
    const auto& frames = gif.isAnimated() ? gif.frames() : std::vector<ui::Image>{gif};
    for (const auto& frame : frames) animation->values.emplace_back(frame);
    // Plays at 24 frames a second whatever timing the image itself has: 48 frames last 2 s.
    animation->duration = static_cast<double>(frames.size()) / 24.0;
    animation->repeatCount = repeats ? ui::Animation::kRepeatForever : 1;
    // A finished one-shot animation stays on the layer until the next call, or stage 1, removes it
    // by its key.
    animation->removedOnCompletion = false;
    gifLayer->addAnimation(kGifKey, std::move(animation));
}

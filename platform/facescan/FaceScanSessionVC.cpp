/*
 * Runs a face scan on screen: it shows the front camera behind an oval, leads the applicant
 * through one hold from afar and one close by, and hands the collected face map to a processor.
 * Frames are analysed on the frames queue, where the analyzer is used, and the results go to the
 * main queue, where the scan's other state changes. A scan ends in finishWithStatus() or
 * finishWithFaceMap(), which post a result and wait; the processor's answer then starts a new scan
 * on the same camera session or closes the screen.
 */
#include "platform/facescan/FaceScanSessionVC.h"

#include "platform/av/CaptureInput.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/VideoDataOutput.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/facescan/FaceScanSDK.h"
#include "platform/facescan/ZoomCustomization.h"
#include "platform/facescan/ZoomSDKProtocol.h"
#include "platform/facescan/ZoomSessionResult.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace facescan {

namespace {

// A face held still for this long (by the frames' own times, so a slow machine that analyses
// fewer frames holds as long), over at least kHoldFrames frames: the first, one halfway, the last.
constexpr auto kHoldTime = std::chrono::milliseconds(450);
constexpr int kHoldFrames = 3;
constexpr std::size_t kMaxSamples = 160;  // the face map keeps at most this many, evenly thinned
constexpr std::size_t kMaxCrops = 255;    // what the face map's crop count can say
// Face width / the oval's width, from afar and close by: the oval the applicant sees is the
// measure. Close by, a face whose head fills the oval is near enough.
constexpr double kFarMin = 0.36, kFarMax = 0.66;
// The far range ends where the near one starts. In a frame 480 pixels wide the oval is 326.4 wide,
// so the face box must be about 118 to 215 pixels from afar and 215 to 392 close by.
constexpr double kNearMin = 0.66, kNearMax = 1.2;
constexpr double kFacingLimit = 30;  // degrees of turn or nod while holding still (the pose of
                                     // one frame is good to about ten)
constexpr auto kCameraSilence = std::chrono::seconds(3);
constexpr double kDarkLuma = 45;  // mean grey of a picture too dark to find a face in
constexpr double kBannerHeight = 48, kBannerGap = 12;

// Mean grey of the picture, from every eighth pixel of every eighth row.
double meanLuma(const av::Frame& frame) {
    double sum = 0;
    std::size_t n = 0;
    for (int y = 0; y < frame.height; y += 8)
        for (int x = 0; x < frame.width; x += 8) {
            const std::uint8_t* p = frame.bgra.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
            // The pixels are BGRA and the weights add up to 256, so the shift brings the sum back
            // to 0..255: white gives 255. A 480 x 640 frame is judged from 60 x 80 = 4800 pixels.
            sum += (29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8;
            ++n;
        }
    return n ? sum / double(n) : 0;
}

// Carries the processor's answer back to the screen. It may be called on any thread, and it holds
// the screen weakly, so an answer that comes after the screen is gone does nothing.
class ResultCallback final : public ZoomFaceMapResultCallback {
public:
    explicit ResultCallback(std::weak_ptr<FaceScanSessionVC> screen) : screen_(std::move(screen)) {}
    void onFaceMapResultSucceed() override { answer("succeed"); }
    void onFaceMapResultRetry() override { answer("retry"); }
    void onFaceMapResultCancel() override { answer("cancel"); }

private:
    void answer(const char* what) {
        // The first answer counts and later ones are dropped; the atomic exchange keeps that true
        // when two threads answer at once.
        if (answered_.exchange(true)) return;
        std::string text = what;
        auto run = [screen = screen_, text] {
            if (const auto s = screen.lock()) s->answer(text);
        };
        // On the main queue the answer runs at once, possibly while post() is still inside the
        // processor's call. That is why the phase has to be Waiting before post().
        if (dispatch::mainQueue()->isCurrent())
            run();
        else
            dispatch::mainQueue()->async(run);
    }
    std::weak_ptr<FaceScanSessionVC> screen_;
    std::atomic<bool> answered_{false};
};

// The screen shows the mirrored picture, as applicants expect of a front camera; the audit trail
// takes the frame unmirrored.
ui::Image pictureOf(const av::Frame& frame, bool mirrored) {
    if (!mirrored)
        return ui::Image::fromPixels(frame.width, frame.height, frame.stride(), ui::PixelFormat::BGRA8, frame.bgra);
    std::vector<std::uint8_t> pixels(frame.bgra.size());
    const int stride = frame.stride();
    for (int y = 0; y < frame.height; ++y) {
        const std::uint8_t* src = frame.bgra.data() + static_cast<std::size_t>(y) * stride;
        std::uint8_t* dst = pixels.data() + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < frame.width; ++x) std::copy_n(src + 4 * (frame.width - 1 - x), 4, dst + 4 * x);
    }
    return ui::Image::fromPixels(frame.width, frame.height, stride, ui::PixelFormat::BGRA8, pixels);
}

// The face box as side x side grey pixels (nearest sample).
std::vector<std::uint8_t> cropOf(const av::Frame& frame, const FaceObservation& face) {
    const int side = FaceMap::kCropSide;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(side) * side);
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            // Samples the middle of each cell: for a box at 100 that is 240 wide, the first column
            // reads pixel 102 and the last 337. The clamp repeats edge pixels where the box
            // reaches outside the frame.
            const int x =
                std::clamp(static_cast<int>(face.box.x + (i + 0.5) * face.box.width / side), 0, frame.width - 1);
            const int y =
                std::clamp(static_cast<int>(face.box.y + (j + 0.5) * face.box.height / side), 0, frame.height - 1);
            const std::uint8_t* p = frame.bgra.data() + (static_cast<std::size_t>(y) * frame.width + x) * 4;
            out[static_cast<std::size_t>(j) * side + i] =
                static_cast<std::uint8_t>((29 * p[0] + 150 * p[1] + 77 * p[2]) >> 8);
        }
    return out;
}

// The landmarks' centroid and their spread (root mean square distance) about it.
struct Spread {
    double x = 0, y = 0, rms = 0;
};

// Two passes, since the spread needs the finished centroid. The points are a fixed array of 68, so
// the divisions never meet zero.
Spread spreadOf(const FaceObservation& face) {
    Spread s;
    for (const auto& p : face.points) s.x += p.x, s.y += p.y;
    s.x /= double(face.points.size()), s.y /= double(face.points.size());
    for (const auto& p : face.points) s.rms += (p.x - s.x) * (p.x - s.x) + (p.y - s.y) * (p.y - s.y);
    s.rms = std::sqrt(s.rms / double(face.points.size()));
    return s;
}

}  // namespace

double FaceScanSessionVC::movement(const FaceObservation& after, const FaceObservation& before) {
    // Each landmark of a small or soft face (few pixels of detail, scaled up) jumps by itself from
    // frame to frame; the centroid and the spread of all 68 average those jumps out, while a face
    // that moves or comes closer shifts them whole. So stillness is judged at the face's own scale.
    const Spread a = spreadOf(after), b = spreadOf(before);
    // The result is a fraction of the earlier box's width: a centroid shift of 3 pixels and a
    // spread change of 1 in a box 200 wide give 0.02. The lower bound of 1 keeps an empty box from
    // dividing by zero.
    return (std::hypot(a.x - b.x, a.y - b.y) + std::abs(a.rms - b.rms)) / std::max(1.0, before.box.width);
}

// Called on the frames queue, on which startScan() registers it. The weak pointer keeps the camera
// output from holding the screen alive.
class FaceScanSessionVC::FrameDelegate final : public av::VideoDataOutputDelegate {
public:
    explicit FrameDelegate(std::weak_ptr<FaceScanSessionVC> screen) : screen_(std::move(screen)) {}
    void captureOutputDidOutputFrame(av::VideoDataOutput&, const av::FramePtr& frame,
                                     const av::CaptureConnection&) override {
        if (const auto s = screen_.lock()) s->analyse(frame);
    }

private:
    std::weak_ptr<FaceScanSessionVC> screen_;
};

FaceScanSessionVC::FaceScanSessionVC(std::weak_ptr<FaceScanSDK> sdk, std::weak_ptr<ZoomSessionDelegate> delegate,
                                     std::weak_ptr<ZoomFaceMapProcessorDelegate> faceMapProcessor)
    : sdk_(std::move(sdk)),
      delegate_(std::move(delegate)),
      processor_(std::move(faceMapProcessor)),
      queue_(dispatch::SerialQueue::create("facescan.frames")) {}

FaceScanSessionVC::~FaceScanSessionVC() {
    if (session_) session_->stopRunning();
}

// The one definition of the oval, used both to measure the face and to draw the outline, so the
// two agree. A 480 x 640 frame gives the centre (240, 288) and radii of 163.2 and 192.
FaceScanSessionVC::Oval FaceScanSessionVC::ovalFor(int width, int height) {
    return {0.5 * width, 0.45 * height, 0.34 * width, 0.3 * height};
}

void FaceScanSessionVC::loadView() {
    ViewController::loadView();
    const auto bounds = view()->bounds();
    const auto sdk = sdk_.lock();
    const auto custom = sdk ? sdk->customization() : nullptr;
    const ZoomCustomization defaults;
    const ZoomCustomization& c = custom ? *custom : defaults;
    view()->setBackgroundColor(ui::Color::blackColor());
    // The scan frame first: callers place their own panels over it.
    frameView_ = std::make_shared<ui::View>();
    // A view 375 wide gets the full 300, one 320 wide gets 281.6; the height follows from the 9:16
    // shape. The frame sits at most 18 from the top, less where centring it leaves less room.
    const double w = std::min(300.0, bounds.width() * 0.88);
    const double h = w / 0.5625;
    frameView_->setFrame({(bounds.width() - w) / 2, std::min(18.0, (bounds.height() - h) / 2), w, h});
    view()->addSubview(frameView_);

    picture_ = std::make_shared<ui::View>();
    picture_->setFrame(bounds);
    picture_->layer()->setContentsGravity(ui::ContentsGravity::ResizeAspectFill);
    view()->addSubview(picture_);

    // Outside the oval the picture is dimmed: the overlay's colour, or where that is clear (as the
    // liveness theme sets it) the selfie screen's dimmer; a mask keeps the oval clear.
    dimView_ = std::make_shared<ui::View>();
    dimView_->setFrame(bounds);
    const auto& overlay = c.overlayCustomization.backgroundColor;
    dimView_->setBackgroundColor(overlay && overlay->alpha() > 0 ? *overlay : ui::Color::blackColor().withAlpha(0.6));
    dimView_->setUserInteractionEnabled(false);
    dim_ = std::make_shared<ui::ShapeLayer>();
    dim_->setFrame(dimView_->bounds());
    dimView_->layer()->setMask(dim_);
    view()->addSubview(dimView_);
    ovalLayer_ = std::make_shared<ui::ShapeLayer>();
    ovalLayer_->setFrame(bounds);
    ovalLayer_->setFillColor(std::nullopt);
    ovalLayer_->setStrokeColor(c.ovalCustomization.strokeColor.value_or(ui::Color::whiteColor()));
    ovalLayer_->setLineWidth(4);
    view()->layer()->addSublayer(ovalLayer_);

    // The guidance on the feedback gradient, in a rounded panel above the oval (placed with it).
    banner_ = std::make_shared<ui::View>();
    banner_->layer()->setCornerRadius(kBannerHeight / 2);
    banner_->layer()->setMasksToBounds(true);
    bannerGradient_ = std::make_shared<ui::GradientLayer>();
    const auto& gradient = c.feedbackCustomization.backgroundColor;
    bannerGradient_->colors =
        gradient && !gradient->colors.empty() ? gradient->colors : ZoomFeedbackCustomization::defaultGradientColors();
    // A single colour is doubled so that the gradient has a start and an end.
    if (bannerGradient_->colors.size() == 1) bannerGradient_->colors.push_back(bannerGradient_->colors.front());
    banner_->layer()->addSublayer(bannerGradient_);
    guidance_ = std::make_shared<ui::Label>();
    guidance_->setFont(ui::Font::system(18, ui::FontWeight::Medium));
    guidance_->setTextColor(c.feedbackCustomization.textColor.value_or(ui::Color::whiteColor()));
    guidance_->setTextAlignment(ui::TextAlignment::Center);
    guidance_->setNumberOfLines(1);
    guidance_->setText(kCentreText);
    banner_->addSubview(guidance_);
    view()->addSubview(banner_);

    cancel_ = std::make_shared<ui::Button>();
    if (!c.cancelButtonCustomization.customImage.isNull())
        cancel_->setImage(c.cancelButtonCustomization.customImage);
    else
        cancel_->setTitle("Cancel");
    cancel_->setTitleColor(ui::Color::whiteColor());
    cancel_->setFrame({12, bounds.height() - 64, 96, 44});
    // A shared pointer here would form a cycle, as the screen holds the button and the button
    // holds the action. Pressing Cancel while a result waits for its answer does nothing, because
    // finishWithStatus() ignores that phase.
    cancel_->addAction(ui::ControlEvent::TouchUpInside,
                       [this](ui::Control&) { finishWithStatus(kFaceScanSessionCancelled); });
    view()->addSubview(cancel_);
    // Lays out the oval and the banner before the first picture arrives.
    show({});
}

void FaceScanSessionVC::viewDidAppear(bool) {
    // Only the first appearance starts a scan; later scans come from a retry in answer().
    if (started_) return;
    started_ = true;
    resignActive_ = foundation::NotificationCenter::defaultCenter().addObserver(
        kApplicationWillResignActiveNotification,
        [weak = std::weak_ptr<FaceScanSessionVC>(std::static_pointer_cast<FaceScanSessionVC>(shared_from_this()))](
            const foundation::Notification&) {
            // The notification may come on another thread, while the scan state belongs to the
            // main queue.
            dispatch::mainQueue()->async([weak] {
                if (const auto self = weak.lock()) self->finishWithStatus(kFaceScanSessionContextSwitch);
            });
        });
    startScan();
}

void FaceScanSessionVC::viewWillDisappear(bool) { stopCamera(); }

// Begins a first scan or a retry alike: everything the previous attempt gathered is cleared and it
// gets a session id of its own, while an existing camera session is kept and simply started again.
void FaceScanSessionVC::startScan() {
    phase_ = Phase::Far;
    holdFrames_ = 0;
    wobbled_ = false;
    faceSeen_ = false;
    previous_.reset();
    map_ = {};
    audit_.clear();
    holdAudit_.clear();
    holdCrops_.clear();
    problem_ = Problem::None;
    const auto sdk = sdk_.lock();
    sessionId_ = sdk ? sdk->nextSessionId() : "scan";
    scanStart_ = dispatch::Clock::shared()->now();
    // Counting the silence from the start gives the camera its three seconds for the first
    // picture; an old time left from the previous scan would make the watch fail the retry.
    lastFrame_ = scanStart_;
    setGuidance(kCentreText);
    std::weak_ptr<FaceScanSessionVC> weak = std::static_pointer_cast<FaceScanSessionVC>(shared_from_this());
    // The analyzer is in use on the frames queue, so its reset is queued there as well. Without it
    // the new scan would go on following the face of the last one.
    queue_->async([weak] {
        if (const auto self = weak.lock(); self && self->analyzer_) self->analyzer_->reset();
    });

    const auto custom = sdk ? sdk->customization() : nullptr;
    // Without a customization a scan gets 30 seconds. A setting below 5 is raised to 5 when the
    // timer is made.
    const int seconds = custom ? custom->sessionTimerCustomization.livenessCheckNoInteractionTimeout : 30;
    // Out of time: inactive only when no face came into view; a face that was there but never
    // completed the scan ends it as unsuccessful.
    timeout_ = dispatch::Timer::once(std::chrono::seconds(std::max(5, seconds)), dispatch::mainQueue(), [weak] {
        if (const auto self = weak.lock())
            self->finishWithStatus(self->faceSeen_ ? kFaceScanSessionUnsuccessful : kFaceScanSessionTimeout);
    });
    cameraWatch_ = dispatch::Timer::repeating(std::chrono::seconds(1), dispatch::mainQueue(), [weak] {
        const auto self = weak.lock();
        if (self && (self->phase_ == Phase::Far || self->phase_ == Phase::Near) &&
            dispatch::Clock::shared()->now() - self->lastFrame_ > kCameraSilence)
            self->cameraFailed();
    });

    if (!session_) {
        const auto camera = av::DeviceRegistry::shared().defaultDevice(av::MediaType::Video, av::DevicePosition::Front);
        const auto input = camera ? av::CaptureDeviceInput::create(camera) : nullptr;
        // The session is still unset here, so a retry after this failure looks for the camera
        // again.
        if (!input) {
            cameraFailed();
            return;
        }
        session_ = av::CaptureSession::create();
        session_->beginConfiguration();
        session_->setSessionPreset(av::SessionPreset::Preset640x480);
        session_->addInput(input);
        output_ = av::VideoDataOutput::create();
        frameDelegate_ = std::make_shared<FrameDelegate>(weak);
        // Giving the output this queue is what makes analyse() run off the main thread, one frame
        // at a time.
        output_->setSampleBufferDelegate(frameDelegate_, queue_);
        session_->addOutput(output_);
        if (const auto connection = output_->connectionWithMediaType(av::MediaType::Video))
            connection->setVideoOrientation(av::VideoOrientation::Portrait);
        session_->commitConfiguration();
    }
    session_->startRunning();
}

// The timers stop with the camera: otherwise the watch would take the stopped camera for a failed
// one. Ending a scan and then closing the screen comes through here twice.
void FaceScanSessionVC::stopCamera() {
    timeout_.cancel();
    cameraWatch_.cancel();
    if (session_) session_->stopRunning();
}

void FaceScanSessionVC::waitUntilAnalysed() const {
    // Returns once the frames queued so far are analysed; their results may still be waiting on
    // the main queue for frameAnalysed().
    queue_->sync([] {});
}

bool FaceScanSessionVC::showsCameraPicture() const { return picture_ && !picture_->layer()->contents().isNull(); }

void FaceScanSessionVC::analyse(const av::FramePtr& frame) {
    if (!frame || frame->empty()) return;
    // Made on the first frame, so that loading the model stays off the main thread. While there is
    // no model, frames are still shown but count as having no face, and the scan runs into its
    // timeout.
    if (!analyzer_) {
        if (auto model = FaceAnalyzer::sharedModel()) analyzer_ = std::make_unique<FaceAnalyzer>(std::move(model));
    }
    Seen seen{frame, analyzer_ ? analyzer_->track(*frame) : FaceObservation{}};
    std::weak_ptr<FaceScanSessionVC> weak = std::static_pointer_cast<FaceScanSessionVC>(shared_from_this());
    dispatch::mainQueue()->async([weak, seen = std::move(seen)] {
        if (const auto self = weak.lock()) self->frameAnalysed(seen);
    });
}

void FaceScanSessionVC::frameAnalysed(const Seen& seen) {
    // Results still queued when the scan ended are dropped here, so they cannot add to a map
    // already handed over.
    if (phase_ != Phase::Far && phase_ != Phase::Near) return;
    lastFrame_ = dispatch::Clock::shared()->now();
    show(seen);
    const auto& face = seen.face;
    const auto& frame = *seen.frame;
    const Oval oval = ovalFor(frame.width, frame.height);
    const double fx = face.box.x + face.box.width / 2, fy = face.box.y + face.box.height / 2;
    // The distance is in oval radii, so the limit is an ellipse as well: in a 480 x 640 frame the
    // face's middle may be about 49 pixels off sideways or 58 up or down.
    const bool centred = face.found && std::hypot((fx - oval.cx) / oval.rx, (fy - oval.cy) / oval.ry) < 0.3;
    const double size = face.box.width / (2 * oval.rx);
    const bool facing = std::abs(face.yaw) < kFacingLimit && std::abs(face.pitch) < kFacingLimit;
    // Compares with the frame before, so it must come before previous_ is replaced. The first
    // frame with a face, or the first after losing it, has nothing to compare with and counts as
    // moving.
    const bool still = face.found && previous_ && movement(face, *previous_) < kStillLimit;
    previous_ = face.found ? std::optional<FaceObservation>(face) : std::nullopt;
    faceSeen_ = faceSeen_ || face.found;

    // Each frame with a face gives a sample, not just those of a hold, so the map also records the
    // way from far to near.
    if (face.found) {
        FaceMapSample s;
        s.millis = static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(lastFrame_ - scanStart_).count());
        s.x = face.box.x, s.y = face.box.y, s.width = face.box.width, s.height = face.box.height;
        s.yaw = face.yaw, s.pitch = face.pitch, s.roll = face.roll, s.score = face.score;
        for (std::size_t i = 0; i < face.points.size(); ++i) s.points[i] = {face.points[i].x, face.points[i].y};
        map_.frameWidth = frame.width;
        map_.frameHeight = frame.height;
        map_.samples.push_back(s);
        if (map_.samples.size() > kMaxSamples) {
            // Thin evenly; crops keep pointing at their samples.
            std::vector<FaceMapSample> kept;
            std::vector<int> index(map_.samples.size(), -1);
            const auto croppedIn = [](const std::vector<FaceMapCrop>& crops, std::size_t i) {
                return std::any_of(crops.begin(), crops.end(), [&](const FaceMapCrop& c) { return c.sample == i; });
            };
            for (std::size_t i = 0; i < map_.samples.size(); ++i) {
                const bool cropped = croppedIn(map_.crops, i) || croppedIn(holdCrops_, i);
                // At 161 samples the even indexes leave 81, plus any odd ones a crop points at.
                // The newest must stay whatever its index, because a crop taken below refers to
                // the last sample as the current frame.
                if (i % 2 == 0 || cropped || i + 1 == map_.samples.size()) {
                    index[i] = static_cast<int>(kept.size());
                    kept.push_back(map_.samples[i]);
                }
            }
            // Cropped samples were all kept, so no crop meets the -1 of a dropped one. With no odd
            // ones kept before it, sample 40 becomes 20.
            for (auto* crops : {&map_.crops, &holdCrops_})
                for (auto& c : *crops) c.sample = static_cast<std::uint16_t>(index[c.sample]);
            map_.samples = std::move(kept);
        }
    }

    const bool far = phase_ == Phase::Far;
    const double lo = far ? kFarMin : kNearMin, hi = far ? kFarMax : kNearMax;
    // The first problem that applies wins, so the applicant gets one instruction at a time.
    // Darkness is measured only when no face was found; a face found in a dark picture goes on as
    // usual.
    const Problem problem = !face.found ? (meanLuma(frame) < kDarkLuma ? Problem::TooDark : Problem::NoFace)
                            : !centred  ? Problem::OffCentre
                            : size < lo ? Problem::TooSmall
                            : size > hi ? Problem::TooClose
                            : !facing   ? Problem::TurnedAway
                            : !still    ? Problem::Moving
                                        : Problem::None;
    setProblem(problem);
    // One frame that wobbles (the landmarks of a blurred face jump now and then, and its pose
    // with them) does not break a hold under way; a second in a row does.
    const bool wobble = problem == Problem::Moving || problem == Problem::TurnedAway;
    // The skipped frame gives no crop and does not count towards the hold's frames, but its time
    // does, as the hold is timed from its first frame. Other problems, such as a lost face, break
    // the hold at once.
    if (wobble && holdFrames_ > 0 && !wobbled_) {
        wobbled_ = true;
        return;
    }
    wobbled_ = false;
    holdFrames_ = problem == Problem::None ? holdFrames_ + 1 : 0;
    if (holdFrames_ == 0) return;
    if (holdFrames_ == 1) {
        holdStart_ = seen.frame->time, holdHalfway_ = false;
        holdAudit_.clear();
        holdCrops_.clear();
    }
    const auto held = seen.frame->time - holdStart_;
    const bool done = holdFrames_ >= kHoldFrames && held >= kHoldTime;
    // With frames 100 ms apart, the first is taken at 0, the halfway one at 300 (the first at or
    // past 225) and the last at 500 (the first at or past 450). If a gap jumps over the halfway
    // mark, the hold gives two pictures instead of three.
    const bool halfway = !holdHalfway_ && holdFrames_ > 1 && held >= kHoldTime / 2 && !done;
    if (holdFrames_ == 1 || halfway || done) {
        // This frame's sample is the last one: no problem means a face was found, and the thinning
        // above keeps the newest.
        holdCrops_.push_back({static_cast<std::uint16_t>(map_.samples.size() - 1), cropOf(frame, face)});
        holdAudit_.push_back(seen.frame);
        holdHalfway_ = holdHalfway_ || halfway;
    }
    if (!done) return;
    holdFrames_ = 0;
    // A completed hold keeps its crops (within what the face map's crop count holds); the audit
    // trail is the frames of the hold that completed the scan, its last the sample photo.
    for (auto& crop : holdCrops_)
        if (map_.crops.size() < kMaxCrops) map_.crops.push_back(std::move(crop));
    holdCrops_.clear();
    // The near hold replaces the frames of the far one here, while the crops of both stay in the
    // map.
    audit_ = std::move(holdAudit_);
    holdAudit_.clear();
    // Completing the far hold only moves the scan on; samples keep collecting in the same map, and
    // the size limits change with the next frame.
    if (far) {
        phase_ = Phase::Near;
        setGuidance(kCloserText);
    } else {
        finishWithFaceMap();
    }
}

void FaceScanSessionVC::setProblem(Problem problem) {
    problem_ = problem;
    switch (problem) {
        case Problem::NoFace:
            return setGuidance(kNoFaceText);
        case Problem::TooDark:
            return setGuidance(kDarkText);
        case Problem::OffCentre:
            return setGuidance(kCentreText);
        case Problem::TooSmall:
            return setGuidance(kCloserText);
        case Problem::TooClose:
            return setGuidance(kBackText);
        case Problem::TurnedAway:
            return setGuidance(kFacingText);
        case Problem::Moving:
        // Both get the hold text, since a face that is well placed but moving needs the same
        // advice as one already holding still.
        case Problem::None:
            return setGuidance(kHoldText);
    }
}

std::string FaceScanSessionVC::describe(Problem problem) {
    switch (problem) {
        case Problem::None:
            return {};
        case Problem::NoFace:
            return "no face in the front camera's picture";
        case Problem::TooDark:
            return "the front camera's picture is too dark";
        case Problem::OffCentre:
            return "the face is not in the oval";
        case Problem::TooSmall:
            return "the face is too small";
        case Problem::TooClose:
            return "the face is too close";
        case Problem::TurnedAway:
            return "the face is turned away from the camera";
        case Problem::Moving:
            return "the face does not hold still";
    }
    return {};
}

void FaceScanSessionVC::show(const Seen& seen) {
    if (!isViewLoaded()) return;
    const auto bounds = view()->bounds();
    int w = 480, h = 640;
    if (seen.frame) {
        w = seen.frame->width;
        h = seen.frame->height;
        picture_->layer()->setContents(pictureOf(*seen.frame, true));
    }
    // The oval in the view: the picture fills the view, centred.
    const double scale = std::max(bounds.width() / w, bounds.height() / h);
    // A 375 x 667 view scales a 480 x 640 picture by 1.042, which leaves ox at about -62.6; the
    // oval then starts at x 17.4 and is 340 wide. It is centred sideways, so mirroring the picture
    // does not shift it.
    const double ox = (bounds.width() - w * scale) / 2, oy = (bounds.height() - h * scale) / 2;
    const Oval o = ovalFor(w, h);
    const ui::Rect ovalRect{ox + (o.cx - o.rx) * scale, oy + (o.cy - o.ry) * scale, 2 * o.rx * scale, 2 * o.ry * scale};
    ui::Path dim = ui::Path::rect(bounds);
    dim.addPath(ui::Path::ellipse(ovalRect));
    // The ellipse lies inside the rectangle and is covered twice, which the even-odd rule leaves
    // unfilled: that is the clear hole in the mask.
    dim.setFillRule(ui::FillRule::EvenOdd);
    dimView_->setFrame(bounds);
    dim_->setFrame(dimView_->bounds());
    dim_->setPath(std::move(dim));
    ovalLayer_->setPath(ui::Path::ellipse(ovalRect));
    ovalFrame_ = ovalRect;
    layoutBanner(ovalRect);
}

void FaceScanSessionVC::layoutBanner(const ui::Rect& oval) {
    const auto bounds = view()->bounds();
    const double top = view()->safeAreaInsets().top;
    // Clear of the oval, below the status bar; where the oval leaves no room, at the top.
    const double y = std::max(top + 4, oval.minY() - kBannerGap - kBannerHeight);
    const double width = std::min(bounds.width() - 32, 340.0);
    banner_->setFrame({(bounds.width() - width) / 2, y, width, kBannerHeight});
    bannerGradient_->setFrame(banner_->bounds());
    guidance_->setFrame(banner_->bounds().inset({0, 12, 0, 12}));
}

void FaceScanSessionVC::setGuidance(const std::string& text) {
    if (guidance_) guidance_->setText(text);
}

void FaceScanSessionVC::cameraFailed() { finishWithStatus(kFaceScanSessionCameraFailed); }

void FaceScanSessionVC::finishWithStatus(int status) {
    // The first ending wins: a timeout, a cancel or a camera failure that comes while the result
    // waits or after closing changes nothing.
    if (phase_ == Phase::Waiting || phase_ == Phase::Closed) return;
    stopCamera();
    phase_ = Phase::Waiting;
    ZoomSessionResult result;
    result.status = status;
    result.sessionId = sessionId_;
    post(std::move(result));
}

void FaceScanSessionVC::finishWithFaceMap() {
    stopCamera();
    phase_ = Phase::Waiting;
    setGuidance(kCheckingText);
    ZoomSessionResult result;
    result.status = kFaceScanSessionFaceMap;
    result.sessionId = sessionId_;
    ZoomFaceMetrics metrics;
    // Encoded once, so the raw bytes and the base64 text in the result are the same map.
    const auto bytes = map_.encode();
    metrics.faceMapBase64 = base64Encode(bytes);
    metrics.faceMap = bytes;
    for (const auto& frame : audit_)
        metrics.auditTrailCompressedBase64.push_back(base64Encode(pictureOf(*frame, false).jpegData(85)));
    result.faceMetrics = std::move(metrics);
    post(std::move(result));
}

void FaceScanSessionVC::post(ZoomSessionResult result) {
    const auto processor = processor_.lock();
    // With no processor nobody would ever answer, so the screen closes instead of staying in
    // Waiting.
    if (!processor) {
        close();
        return;
    }
    processor->processZoomSessionResultWhileZoomWaits(
        result, std::make_shared<ResultCallback>(std::static_pointer_cast<FaceScanSessionVC>(shared_from_this())));
}

void FaceScanSessionVC::answer(const std::string& what) {
    if (phase_ != Phase::Waiting) return;
    // A cancel does not count towards the lock-out. A retry does, whatever ended the scan, since
    // the result's status is not looked at here.
    if (const auto sdk = sdk_.lock(); sdk && (what == "succeed" || what == "retry"))
        sdk->scanAnswered(what == "succeed");
    if (what == "retry") {
        startScan();
        return;
    }
    close();
}

void FaceScanSessionVC::close() {
    // Closed is set before anything else, so late frames, timers and answers find the scan over.
    phase_ = Phase::Closed;
    stopCamera();
    resignActive_.reset();
    // The closure takes its own copy of the delegate and does not use the screen, so it still
    // works if the screen is gone when it runs.
    auto delegate = delegate_;
    auto tell = [delegate] {
        if (auto d = delegate.lock()) d->onZoomSessionComplete();
    };
    if (presentingViewController())
        dismissViewController(false, tell);
    else
        dispatch::mainQueue()->async(tell);
}

}  // namespace facescan

/*
 * Runs a full-screen camera for photographing a document: the live picture at the bottom, a dark
 * veil with a hole over it, and buttons for shutter, cancel and flash. viewDidLoad builds the
 * views and the capture session; viewDidAppear starts the session and asks the delegate to
 * recognise documents, and the shutter is shown only when recognition is not at work. A tap and a
 * recognised document take the same path through takePhotoButtonPressed to takePhoto, which gives
 * the delegate a photo or an error. Callbacks hold the controller and the delegate weakly, so a
 * late answer finds them or does nothing.
 */
#include "sdk/capture/camera/QVCustomCameraViewController.h"

#include "platform/av/AVError.h"
#include "platform/av/AVUtilities.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/StillImageOutput.h"
#include "platform/av/VideoPreviewLayer.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Path.h"
#include "sdk/capture/camera/QVHoleView.h"
#include "sdk/chat/kit/QVScreenTheme.h"
#include "sdk/chat/kit/QVUIExtensions.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/settings/KYCSettings.h"
#include "sdk/core/settings/KYCSettings_Document.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/upload/QVMediaAttachment.h"

#include <numbers>

namespace {

// On a screen of 375 by 667 these leave a hole view of 281 by 423 points.
constexpr ui::EdgeInsets kHoleInsets{88, 47, 156, 47};
// The hole is cut this much inside the frame picture, so the veil reaches under the picture's edge
// and leaves no bright gap around it.
constexpr double kHoleInset = 2;
constexpr double kHoleCornerRadius = 6;
// Used twice for each press, for shrinking and for growing back, so the capture starts about 0.4 s
// after the tap.
constexpr double kShutterAnimation = 0.2;
constexpr long kDeviceOrientation = 1;  // the phone is held upright
// Measured inside the ring image that holds the button, not on the screen.
const ui::Rect kShutterFrame{9, 9, 50, 50};
const ui::Rect kFlashFrame{8, 23, 40, 40};

// A dark blur over the live picture: the stand-in has no blur filter, a dark veil looks alike.
ui::Color darkBlur() { return ui::Color::white(0.11, 0.78); }

// Views may only be touched on the main queue. The work is always queued, so it runs later even
// when the caller is already on that queue.
void onMain(std::function<void()> work) { dispatch::mainQueue()->async(std::move(work)); }

}  // namespace

QVCustomCameraViewControllerDelegate::~QVCustomCameraViewControllerDelegate() = default;

QVCustomCameraViewController::QVCustomCameraViewController(std::string title, ui::Image photoFrameImage,
                                                           long orientation, std::vector<std::string> documentMasks)
    : title_(std::move(title)), orientation_(orientation), masks_(std::move(documentMasks)) {
    titleLabel_ = std::make_shared<ui::Label>();
    titleLabel_->setText(title_);
    // Without a picture of its own the screen takes the default frame for the requested
    // orientation.
    photoFrameImage_ = photoFrameImage.isNull()
                           ? QVSessionValues::imageNamed(isLandscape() ? "DEFAULT_PHOTO_FRAME_LANDSCAPE"
                                                                       : "DEFAULT_PHOTO_FRAME_PORTRAIT")
                           : std::move(photoFrameImage);
}

// Stops everything once more for a controller that goes without viewDidDisappear. The session is
// null if the view was never loaded. The delegate is told to stop whether or not recognition ran,
// so it has to accept a stop without a start.
QVCustomCameraViewController::~QVCustomCameraViewController() {
    if (const auto delegate = delegate_.lock()) delegate->stopRecognition();
    if (session_) session_->stopRunning();
}

bool QVCustomCameraViewController::autoCaptureDisabled() const {
    const auto settings = QVSessionValues::settings();
    // Read afresh on each call; without settings, auto capture counts as enabled.
    return settings && settings->document().isAutoCaptureDisabled();
}

void QVCustomCameraViewController::viewDidLoad() {
    view()->setBackgroundColor(ui::Color::blackColor());
    // Comes before the other steps: showShutter works on the buttons made here, and setupCapture
    // puts the preview beneath these views.
    buildInterface();
    activityIndicatorView_ = std::make_shared<ui::ActivityIndicatorView>();
    activityIndicatorView_->setFrame(view()->frame());
    activityIndicatorView_->color = ui::Color::grayColor();
    activityIndicatorView_->startAnimating();
    view()->addSubview(activityIndicatorView_);
    setupCapture();
    // The shutter stays hidden until viewDidAppear or recognitionSetUp knows whether the user has
    // to press it.
    showShutter(false);
}

void QVCustomCameraViewController::buildInterface() {
    const auto colors = QVSessionValues::colors();
    // The buttons belong to this controller and keep the closures below, so a strong pointer in
    // them would form a cycle and the controller would never be freed. shared_from_this needs an
    // owning shared_ptr, so this cannot move into the constructor.
    std::weak_ptr<QVCustomCameraViewController> weak =
        std::static_pointer_cast<QVCustomCameraViewController>(shared_from_this());

    blurEffectView_ = std::make_shared<ui::View>();
    blurEffectView_->setBackgroundColor(darkBlur());
    blurEffectView_->setIdentifier("blur");
    view()->addSubview(blurEffectView_);

    holeView_ = std::make_shared<QVHoleView>(photoFrameImage_, orientation_);
    view()->addSubview(holeView_);

    takePhotoButton_ = std::make_shared<ui::Button>(kShutterFrame);
    takePhotoButton_->setImage(QVSessionValues::imageNamed("takePhotoButtonInner"));
    takePhotoButton_->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (const auto self = weak.lock()) self->takePhotoButtonPressed();
    });
    // viewDidLayoutSubviews enables it again together with the mask. For an upright photo the
    // button works from the start.
    if (orientation_ != kDeviceOrientation) takePhotoButton_->setEnabled(false);  // until the hole is cut
    wrapTakePhotoButtonImageView_ =
        std::make_shared<ui::ImageView>(QVSessionValues::imageNamed("takePhotoButtonOuter"));
    // The shutter is a child of this image view, so touches have to be let through here to reach
    // it.
    wrapTakePhotoButtonImageView_->setUserInteractionEnabled(true);
    wrapTakePhotoButtonImageView_->sizeToFit();
    wrapTakePhotoButtonImageView_->addSubview(takePhotoButton_);
    view()->addSubview(wrapTakePhotoButtonImageView_);

    cancelButton_ = std::make_shared<ui::Button>();
    cancelButton_->setTitle(qv_screenText("alert_cancel"));
    cancelButton_->setTitleColor(qv_or(colors->cameraCancelText(), ui::Color::whiteColor()));
    cancelButton_->setTitleFont(ui::Font::system(16));
    qv_opaqueOnPress(*cancelButton_);
    // Only tells the delegate; this controller does not close itself.
    cancelButton_->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (const auto self = weak.lock())
            if (const auto delegate = self->delegate()) delegate->photoCancel();
    });
    view()->addSubview(cancelButton_);

    flashButton_ = std::make_shared<ui::Button>(kFlashFrame);
    flashButton_->setImage(QVSessionValues::imageNamed("flashOff"));
    qv_opaqueOnPress(*flashButton_);
    flashButton_->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (const auto self = weak.lock()) self->flashButtonPressed();
    });
    view()->addSubview(flashButton_);

    titleLabel_->setTextColor(ui::Color::whiteColor());
    titleLabel_->setTextAlignment(ui::TextAlignment::Center);
    titleLabel_->setFont(ui::Font::system(20));
    // Shown once the hole has been cut, so the text does not stand over an unfinished screen.
    titleLabel_->setHidden(true);
    // The phone stays upright while a landscape document lies sideways in the picture, so the
    // title is turned by a quarter to match it.
    if (isLandscape()) titleLabel_->setTransform(ui::AffineTransform::rotation(std::numbers::pi / 2));
    holeView_->addSubview(titleLabel_);
}

void QVCustomCameraViewController::setupCapture() {
    session_ = av::CaptureSession::create();
    session_->beginConfiguration();
    stillImageOutput_ = av::StillImageOutput::create();

    // The loop does not stop at the first match, so with several back cameras the last one listed
    // is used.
    for (const auto& device : av::DeviceRegistry::shared().devicesWithMediaType(av::MediaType::Video))
        if (device->position() == av::DevicePosition::Back) captureDevice_ = device;

    foundation::Error error;
    std::shared_ptr<av::CaptureDeviceInput> input;
    if (captureDevice_)
        input = av::CaptureDeviceInput::create(captureDevice_, &error);
    else
        error = av::avError(av::kAVErrorDeviceNotConnected, "No back camera");
    // Having no camera and failing to open one end the same way. The configuration begun above is
    // still committed, and the delegate gets the error while the view is loading. There is no
    // preview layer then, which is why later code checks for one.
    if (!input) {
        qv_reportError(error, "AVCaptureDeviceInput failed");
        session_->commitConfiguration();
        if (const auto delegate = delegate_.lock()) delegate->photoWithError(error);
        return;
    }
    session_->addInput(input);
    session_->addOutput(stillImageOutput_);
    // Comes after both additions, because the connection exists only once the camera and the
    // output are in the session. It turns the photo to the requested orientation.
    stillImageOutput_->connectionWithMediaType(av::MediaType::Video)
        ->setVideoOrientation(isLandscape() ? av::VideoOrientation::LandscapeRight : av::VideoOrientation::Portrait);
    session_->setSessionPreset(av::SessionPreset::Preset1920x1080);

    videoPreviewLayer_ = av::VideoPreviewLayer::create(session_);
    videoPreviewLayer_->setVideoGravity(av::VideoGravity::ResizeAspect);
    // The preview stays upright even for a landscape photo, since the screen itself does not turn.
    videoPreviewLayer_->connection()->setVideoOrientation(av::VideoOrientation::Portrait);
    videoPreviewLayer_->setFrame(view()->frame());
    // Index 0 puts the live picture beneath the veil, the hole view and the buttons, which are
    // already there.
    view()->layer()->insertSublayer(videoPreviewLayer_, 0);
    session_->commitConfiguration();
}

void QVCustomCameraViewController::viewWillAppear(bool animated) {
    QVViewController::viewWillAppear(animated);
    if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(true, animated);
}

void QVCustomCameraViewController::viewDidAppear(bool animated) {
    QVViewController::viewDidAppear(animated);
    // Paired with the stop in viewDidDisappear, so the picture resumes when the user comes back
    // from another screen.
    if (session_) session_->startRunning();
    // With auto capture off no recognition answers later, so the spinner has to go and the shutter
    // has to appear right here.
    if (autoCaptureDisabled()) {
        removeSpinner();
        showShutter(true);
        return;
    }
    startRecognition();
}

void QVCustomCameraViewController::startRecognition() {
    const auto delegate = delegate_.lock();
    if (!delegate) return;
    std::weak_ptr<QVCustomCameraViewController> weak =
        std::static_pointer_cast<QVCustomCameraViewController>(shared_from_this());
    // The delegate may answer from any thread and after the screen has gone, hence the hop to the
    // main queue and the weak pointer that is checked only there.
    auto setUp = [weak](bool recognising) {
        onMain([weak, recognising] {
            if (const auto self = weak.lock()) self->recognitionSetUp(recognising);
        });
    };
    auto found = [weak](bool document) {
        if (!document) return;
        // Takes the same path as a tap. Several reports for one document do no more than one,
        // because takingPhoto_ turns away those that come while a photo is under way.
        onMain([weak] {
            if (const auto self = weak.lock()) self->takePhotoButtonPressed();
        });
    };
    delegate->startDocumentRecognitionFor(masks_, session_, view(), std::move(found), std::move(setUp));
}

void QVCustomCameraViewController::recognitionSetUp(bool recognising) {
    removeSpinner();
    // While recognition runs, the document itself sets off the photo and the shutter stays hidden;
    // if it could not be set up, the user has to press.
    showShutter(!recognising);
}

void QVCustomCameraViewController::viewDidDisappear(bool animated) {
    QVViewController::viewDidDisappear(animated);
    // The same condition as in viewDidAppear, so a recognition that was not started is not stopped
    // here.
    if (!autoCaptureDisabled())
        if (const auto delegate = delegate_.lock()) delegate->stopRecognition();
    if (session_) session_->stopRunning();
}

void QVCustomCameraViewController::showShutter(bool shown) {
    takePhotoButton_->setHidden(!shown);
    wrapTakePhotoButtonImageView_->setHidden(!shown);
}

void QVCustomCameraViewController::removeSpinner() {
    // The spinner object is kept after its removal, so this runs again on later appearances and
    // layout goes on setting its frame.
    if (!activityIndicatorView_) return;
    activityIndicatorView_->stopAnimating();
    activityIndicatorView_->removeFromSuperview();
}

void QVCustomCameraViewController::flashButtonPressed() {
    // Only remembers the choice and changes the icon; the camera itself is set in takePhoto, just
    // before the capture.
    flashMode_ = flashMode_ == 0 ? 1 : 0;
    flashButton_->setImage(QVSessionValues::imageNamed(flashMode_ == 1 ? "flashOn" : "flashOff"), ui::StateNormal);
}

void QVCustomCameraViewController::takePhotoButtonPressed() {
    // The flag is set and its old value read in one step, so a tap and a recognised document
    // cannot both get through. It is cleared in the capture callback, for a photo as well as for
    // an error.
    if (takingPhoto_.exchange(true)) return;  // one photo at a time
    std::weak_ptr<QVCustomCameraViewController> weak =
        std::static_pointer_cast<QVCustomCameraViewController>(shared_from_this());
    // The animation closures own the button but not the controller: the animation can run to its
    // end after the screen has gone, and then no photo is taken.
    const auto button = takePhotoButton_;
    ui::View::animate(
        kShutterAnimation, [button] { button->setTransform(ui::AffineTransform::scale(0.5, 0.5)); },
        [weak, button](bool) {
            ui::View::animate(
                kShutterAnimation, [button] { button->setTransform(ui::AffineTransform::identity()); },
                [weak](bool) {
                    if (const auto self = weak.lock()) self->takePhoto();
                });
        });
}

void QVCustomCameraViewController::takePhoto() {
    // flashMode_ is 0 or 1 and is cast as it stands, so both numbers have to match the values of
    // av::FlashMode.
    const auto requested = static_cast<av::FlashMode>(flashMode_);
    if (captureDevice_ && captureDevice_->flashMode() != requested) {
        foundation::Error error;
        // The camera's settings may be changed only while it is locked, and the lock is given back
        // before the capture starts.
        if (captureDevice_->lockForConfiguration(&error)) {
            captureDevice_->setFlashMode(requested);
            captureDevice_->unlockForConfiguration();
        } else {
            // The photo is still taken, without the requested flash; the step goes on.
            qv_reportError(error, "Flash configuration failed");
        }
    }
    std::weak_ptr<QVCustomCameraViewController> weak =
        std::static_pointer_cast<QVCustomCameraViewController>(shared_from_this());
    // Kept apart from the controller, so a photo that arrives after the screen was destroyed still
    // reaches a delegate that is alive.
    const std::weak_ptr<QVCustomCameraViewControllerDelegate> delegate = delegate_;
    stillImageOutput_->captureStillImageAsynchronously(
        stillImageOutput_->connectionWithMediaType(av::MediaType::Video),
        [weak, delegate](std::vector<std::uint8_t> jpeg, std::optional<foundation::Error> error) {
            // Cleared before the delegate is told, so that a new photo can be started from within
            // the delegate's answer.
            if (const auto self = weak.lock()) self->takingPhoto_ = false;
            const auto target = delegate.lock();
            if (error) {
                qv_reportError(error, "Still image capture error: " + error->localizedDescription());
                if (target) target->photoWithError(*error);
                return;
            }
            if (target) target->photo(QVMediaAttachment::attachWithDataImage(std::move(jpeg)));
        });
}

void QVCustomCameraViewController::viewDidLayoutSubviews() {
    const ui::Rect bounds = view()->bounds();
    if (videoPreviewLayer_) videoPreviewLayer_->setFrame(bounds);
    blurEffectView_->setFrame(bounds);
    if (activityIndicatorView_) activityIndicatorView_->setFrame(bounds);
    holeView_->setFrame(bounds.inset(kHoleInsets));
    // Laid out at once, so its content fits the new frame before the title is placed and the hole
    // is cut below.
    holeView_->layoutSubviews();

    const ui::Size ring = wrapTakePhotoButtonImageView_->frame().size;
    // The ring ends 16 points above the safe area: on a screen 667 high without a bottom inset, at
    // 651. The cancel button is centred on the ring's middle height.
    const double ringBottom = bounds.size.height - view()->safeAreaInsets().bottom - 16;
    wrapTakePhotoButtonImageView_->setFrame({{(bounds.size.width - ring.width) / 2, ringBottom - ring.height}, ring});
    cancelButton_->sizeToFit();
    const ui::Size cancel = cancelButton_->frame().size;
    cancelButton_->setFrame({{20, ringBottom - ring.height / 2 - cancel.height / 2}, cancel});

    const ui::Size hole = holeView_->bounds().size;
    if (isLandscape()) {
        titleLabel_->sizeToFit();
        // A turned label is placed by its centre: halfway down, and one label width in from the
        // right edge of the hole view.
        titleLabel_->setCenter({hole.width - titleLabel_->frame().size.width, hole.height * 0.5});
    } else {
        const double height = titleLabel_->sizeThatFits({hole.width, 0}).height;
        titleLabel_->setFrame({{0, 13}, {hole.width, height}});
    }

    // The rest runs once: with a mask in place, later layouts stop here and the hole keeps its
    // first shape.
    if (blurEffectView_->layer()->mask()) return;
    const ui::Size image = holeView_->imageView()->image().size();
    // A side of zero gives no aspect ratio to work with. The veil is hidden, as without a hole it
    // would cover the whole picture, and since no mask was set the next layout tries again.
    if (hole.width <= 0 || hole.height <= 0 || image.width <= 0 || image.height <= 0) {
        blurEffectView_->setHidden(true);
        return;
    }
    blurEffectView_->setHidden(false);
    // The frame picture is fitted centred into the hole view, in the coordinates of the whole
    // view, which the veil shares. A picture of 300 by 200 in a hole view of 281 by 423 at (47,
    // 88) becomes 281 by 187.3 at (47, 205.8), and after the inset 277 by 183.3 at (49, 207.8).
    const ui::Rect cut = av::makeRectWithAspectRatioInsideRect(image, holeView_->frame())
                             .inset({kHoleInset, kHoleInset, kHoleInset, kHoleInset});
    auto mask = std::make_shared<ui::ShapeLayer>();
    mask->setFrame(bounds);
    mask->setFillColor(ui::Color::blackColor());
    ui::Path path = ui::Path::roundedRect(cut, kHoleCornerRadius);
    path.addRect(bounds);
    mask->setPath(std::move(path));
    // The path holds the cut and the full screen. By the even-odd rule a point in the cut lies
    // inside two shapes and stays empty, while a point outside it lies in one and is filled, so
    // the veil shows everywhere but in the hole.
    mask->setFillRule(ui::FillRule::EvenOdd);
    blurEffectView_->layer()->setMask(mask);
    // Reached only with a finished hole: now the title may appear, and a shutter that was held
    // back for a landscape photo starts to work.
    titleLabel_->setHidden(false);
    takePhotoButton_->setEnabled(true);
}

/*
 * Builds a photo or video preview and moves it between choosing and uploading. viewDidLoad makes
 * the views and, for a photo, measures its sharpness; each layout pass then fits the photo or the
 * video frame above the button row. Retake and accept presses go through takeButtonTap, which lets
 * one through until it is reset, and acceptance goes to a weakly held delegate. setupUploading and
 * setProgress use views made in viewDidLoad, so the view must be loaded first. The title replaced
 * during an upload is kept in one static slot shared by the previews.
 */
#include "sdk/capture/preview/QVPreviewPhotoViewController.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Environment.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/StackView.h"
#include "sdk/capture/preview/QVBottomButton.h"
#include "sdk/chat/kit/QVScreenTheme.h"
#include "sdk/chat/kit/QVUIExtensions.h"
#include "sdk/chat/scene/QVChatSceneCoordinator.h"
#include "sdk/core/image/QVImageProcessing.h"
#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"
#include "sdk/core/upload/QVMediaAttachment.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr double kProgressHeight = 5;
constexpr double kDebugMargin = 6;
constexpr const char* kDebugVariable = "debugPhotoScenario";

// Shared by every preview: the title to restore when the uploading state ends.
std::optional<std::string>& savedTitleSlot() {
    static std::optional<std::string> title;
    return title;
}

}  // namespace

QVPreviewPhotoViewControllerDelegate::~QVPreviewPhotoViewControllerDelegate() = default;

QVPreviewPhotoViewController::QVPreviewPhotoViewController(std::shared_ptr<QVMediaAttachment> attachment,
                                                           long orientation)
    : attachment_(std::move(attachment)), orientation_(orientation) {}

QVPreviewPhotoViewController::~QVPreviewPhotoViewController() = default;

std::optional<std::string> QVPreviewPhotoViewController::savedTitle() { return savedTitleSlot(); }

unsigned QVPreviewPhotoViewController::supportedInterfaceOrientations() const {
    // Unlike the hint screen, a value outside 1 to 4, such as 0, allows every orientation.
    if (orientation_ == 1 || orientation_ == 2) return kOrientationMaskPortrait;
    if (isLandscape()) return kOrientationMaskLandscape;
    return kOrientationMaskAll;
}

void QVPreviewPhotoViewController::viewDidLoad() {
    const auto colors = QVSessionValues::colors();
    // With no attachment this is false, so the screen takes the photo path with an empty image.
    const bool video = attachment_ && attachment_->playable();
    view()->setBackgroundColor(colors->previewBackground());
    const std::string title = qv_screenText(video ? "preview_video_title" : "preview_photo_title");
    setTitle(title);
    navigationItem().title = title;
    navigationItem().hidesBackButton = true;

    progressBarView_ = std::make_shared<ui::View>();
    progressBarView_->setBackgroundColor(colors->uploadProgressBarBackground());

    originalImage_ = attachment_ ? attachment_->image() : ui::Image{};
    photoImageView_ = std::make_shared<ui::ImageView>(originalImage_);
    photoImageView_->setContentMode(ui::ContentMode::ScaleAspectFit);

    // The closures below end up owned by this controller's own views, so they hold the controller
    // weakly to avoid a cycle.
    std::weak_ptr<QVPreviewPhotoViewController> weak =
        std::static_pointer_cast<QVPreviewPhotoViewController>(shared_from_this());
    retakePhotoButton_ = std::make_shared<QVBottomButton>();
    retakePhotoButton_->setTitle(qv_screenText("preview_retake_button"));
    retakePhotoButton_->setTitleColor(colors->retakeAttachmentButtonText().value_or(ui::Color::blackColor()));
    if (const auto bg = colors->retakeAttachmentButtonBackground())
        retakePhotoButton_->setBackgroundImage(QVImageWorker::imageFromColor(*bg));
    acceptPhotoButton_ = std::make_shared<QVBottomButton>();
    acceptPhotoButton_->setTitle(qv_screenText("preview_accept_button"));
    acceptPhotoButton_->setTitleColor(colors->acceptAttachmentButtonText().value_or(ui::Color::whiteColor()));
    if (const auto bg = colors->acceptAttachmentButtonBackground())
        acceptPhotoButton_->setBackgroundImage(QVImageWorker::imageFromColor(*bg));
    for (const auto& button : {retakePhotoButton_, acceptPhotoButton_}) qv_opaqueOnPress(*button);
    retakePhotoButton_->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (const auto self = weak.lock()) self->retakePhotoButtonPressed();
    });
    acceptPhotoButton_->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (const auto self = weak.lock()) self->acceptPhotoButtonPressed();
    });
    buttonRow_ = std::make_shared<ui::StackView>();
    buttonRow_->axis = ui::StackAxis::Horizontal;
    buttonRow_->distribution = ui::StackDistribution::FillEqually;
    buttonRow_->addArrangedSubview(retakePhotoButton_);
    buttonRow_->addArrangedSubview(acceptPhotoButton_);

    if (video) {
        view()->addSubview(photoImageView_);
        playButtonView_ = std::make_shared<ui::ImageView>(QVSessionValues::imageNamed("playButton"));
        playButtonView_->sizeToFit();
        photoImageView_->addSubview(playButtonView_);
        photoImageView_->setUserInteractionEnabled(true);
        photoImageView_->addGestureRecognizer(std::make_shared<ui::GestureRecognizer>([weak](ui::GestureRecognizer&) {
            const auto self = weak.lock();
            // attachment_ is not null here: this branch needs a playable attachment, and the
            // member is set only in the constructor.
            if (self && self->attachment_->videoUrl())
                QVChatSceneCoordinator::openVideoByUrl(self->attachment_->videoUrl()->string());
        }));
    } else {
        makeZoomable();
        measureSharpness();
    }
    view()->addSubview(buttonRow_);
    view()->addSubview(progressBarView_);
    applyImages();
}

void QVPreviewPhotoViewController::makeZoomable() {
    // The 100 x 100 frame is a placeholder until viewDidLayoutSubviews sets the real one.
    photoScrollView_ = std::make_shared<ui::ScrollView>(ui::Rect{0, 0, 100, 100});
    photoScrollView_->alwaysBounceVertical = true;
    const ui::Size size = originalImage_.size();
    photoScrollView_->setContentSize(size);
    photoImageView_->setFrame({{0, 0}, size});
    // The image view must keep the photo's own size when the scroll view is resized, because
    // updateZoomScale divides by it.
    photoImageView_->setAutoresizingMask(ui::FlexibleNone);
    photoScrollView_->addSubview(photoImageView_);
    std::weak_ptr<ui::ImageView> image = photoImageView_;
    photoScrollView_->viewForZooming = [image]() -> ui::View* { return image.lock().get(); };
    view()->addSubview(photoScrollView_);
    // Must follow addSubview, since updateZoomScale returns at once while the scroll view has no
    // superview.
    updateZoomScale();
}

void QVPreviewPhotoViewController::updateZoomScale() {
    if (!photoScrollView_ || !photoScrollView_->superview()) return;
    const ui::Size bounds = photoScrollView_->bounds().size;
    const ui::Size image = photoImageView_->bounds().size;
    if (image.width <= 0 || image.height <= 0) return;
    // The smaller ratio makes both sides fit. A 3000 x 4000 photo in a 375 x 600 scroll view gives
    // 339 / 3000 = 0.113 and 564 / 4000 = 0.141, so 0.113 is used and the photo shows at 339 x
    // 452.
    const double minimum =
        std::min((bounds.width - kZoomMargin) / image.width, (bounds.height - kZoomMargin) / image.height);
    // A scroll view of 36 or less in either direction gives a zero or negative scale; the earlier
    // zoom then stays. The negated test also stops NaN.
    if (!(minimum > 0)) return;
    photoScrollView_->minimumZoomScale = minimum;
    // Raised when a small photo needs enlarging: 100 x 100 in 375 x 600 gives a minimum of 3.39,
    // and the maximum must not lie below it. It is never lowered again here.
    photoScrollView_->maximumZoomScale = std::max(photoScrollView_->maximumZoomScale, minimum);
    photoScrollView_->setZoomScale(minimum);
    // Read after the scale is set, so it is the zoomed size. For the photo shown at 339 x 452 the
    // insets are 18 at the sides and 74 above and below, and the offset {-18, -74} shows it
    // centred.
    const ui::Size content = photoScrollView_->contentSize();
    const double vertical = content.height < bounds.height ? (bounds.height - content.height) / 2 : 0;
    const double horizontal = content.width < bounds.width ? (bounds.width - content.width) / 2 : 0;
    photoScrollView_->setContentInset({vertical, horizontal, vertical, horizontal});
    photoScrollView_->setContentOffset({-horizontal, -vertical});
}

void QVPreviewPhotoViewController::measureSharpness() {
    std::vector<std::uint8_t> grey = QVImageProcessing::getBWDataForImage(originalImage_);
    // Without grey data both estimates stay 0 and no debug label is made.
    if (grey.empty()) return;
    const auto width = static_cast<std::uint32_t>(originalImage_.pixelWidth());
    const auto height = static_cast<std::uint32_t>(originalImage_.pixelHeight());
    // Must run before the Canny estimate, which overwrites the grey pixels this one reads.
    laplace_ = estimateLaplacianSharpness(grey.data(), width, height);
    canny_ = estimateCannySharpness(grey.data(), width, height);  // leaves the edge map in `grey`
    // Doubles as the debug switch: it is null unless the environment variable is set, and then the
    // estimates are kept but no edge image is built.
    const auto& label = debugLabel();
    if (!label) return;
    bwImage_ = QVImageProcessing::imageFromBWData(grey, originalImage_);
    char text[160];
    std::snprintf(text, sizeof text, "Sharpness estimates:\n- laplace:\t%d\n- canny:\t%.2f\n", laplace_, canny_);
    label->setText(text);
    photoImageView_->setUserInteractionEnabled(true);
    std::weak_ptr<QVPreviewPhotoViewController> weak =
        std::static_pointer_cast<QVPreviewPhotoViewController>(shared_from_this());
    photoImageView_->addGestureRecognizer(std::make_shared<ui::GestureRecognizer>([weak](ui::GestureRecognizer&) {
        if (const auto self = weak.lock()) self->toggleDebugImage();
    }));
}

void QVPreviewPhotoViewController::toggleDebugImage() {
    showingBw_ = !showingBw_;
    photoImageView_->setImage(showingBw_ ? bwImage_ : originalImage_);
}

const std::shared_ptr<ui::Label>& QVPreviewPhotoViewController::debugLabel() {
    if (!debugLabel_ && foundation::env::isSet(kDebugVariable)) {
        debugLabel_ = std::make_shared<ui::Label>();
        debugLabel_->setNumberOfLines(0);
        debugLabel_->setBackgroundColor(ui::Color::white(1, 0.75));
        debugLabel_->setTextColor(ui::Color::white(0, 0.85));
        debugLabel_->setTextAlignment(ui::TextAlignment::Left);
        view()->addSubview(debugLabel_);
    }
    return debugLabel_;
}

void QVPreviewPhotoViewController::applyImages() {
    const auto colors = QVSessionValues::colors();
    retakePhotoButton_->setImage(
        QVImageWorker::image(QVSessionValues::imageNamed("retake"), colors->retakeAttachmentButtonIcon()));
    acceptPhotoButton_->setImage(
        QVImageWorker::image(QVSessionValues::imageNamed("accept"), colors->acceptAttachmentButtonIcon()));
}

void QVPreviewPhotoViewController::traitCollectionDidChange() {
    if (isViewLoaded() && retakePhotoButton_) applyImages();
}

void QVPreviewPhotoViewController::viewWillAppear(bool animated) {
    if (auto* navigation = navigationController()) navigation->setNavigationBarHidden(false, animated);
    buttonTapTaken_ = false;
}

void QVPreviewPhotoViewController::viewDidLayoutSubviews() {
    const ui::Rect bounds = view()->bounds();
    const double top = view()->safeAreaInsets().top;
    const double rowHeight = buttonRow_->sizeThatFits({bounds.size.width, 0}).height;
    const double rowTop = bounds.size.height - rowHeight;
    buttonRow_->setFrame({{0, rowTop}, {bounds.size.width, rowHeight}});
    // The order matters: the row gives the buttons their widths, and each button then computes its
    // icon inset from its width.
    buttonRow_->layoutSubviews();
    for (const auto& button : {retakePhotoButton_, acceptPhotoButton_}) button->layoutSubviews();

    if (photoScrollView_) {
        photoScrollView_->setFrame({{0, top}, {bounds.size.width, std::max(0.0, rowTop - top)}});
        updateZoomScale();
    } else {
        // The video frame keeps 18 free on each side: with top 88 and rowTop 600 it starts at 106
        // and is 600 - 18 - 106 = 476 high, ending at 582.
        photoImageView_->setFrame({{kVideoMargin, top + kVideoMargin},
                                   {std::max(0.0, bounds.size.width - 2 * kVideoMargin),
                                    std::max(0.0, rowTop - kVideoMargin - (top + kVideoMargin))}});
        if (playButtonView_) {
            // The play button is a child of the photo view, so its centre is given in that view's
            // own coordinates.
            const ui::Size frame = photoImageView_->bounds().size;
            playButtonView_->setCenter({frame.width / 2, frame.height / 2});
        }
    }
    layoutProgressBar();
    // Tests the member rather than calling debugLabel(), which could create a label during layout.
    if (debugLabel_) {
        const ui::Size fit = debugLabel_->sizeThatFits({bounds.size.width - 2 * kDebugMargin, 0});
        debugLabel_->setFrame({{kDebugMargin, top + kDebugMargin},
                               {std::min(fit.width, bounds.size.width - 2 * kDebugMargin), fit.height}});
        view()->bringSubviewToFront(debugLabel_.get());
    }
}

void QVPreviewPhotoViewController::layoutProgressBar() {
    const ui::Rect bounds = view()->bounds();
    // The width is the view's width times the progress: 375 at 0.4 gives 150. Each layout pass
    // calls this too, so the bar keeps its share after a rotation.
    progressBarView_->setFrame(
        {{0, view()->safeAreaInsets().top}, {bounds.size.width * static_cast<double>(progress_), kProgressHeight}});
}

void QVPreviewPhotoViewController::setupUploading(bool uploading) {
    uploading_ = uploading;
    // This is QVBottomButton's own setEnabled, which veils the button and leaves the control
    // enabled; a press that still arrives is stopped by uploading_ in takeButtonTap.
    retakePhotoButton_->setEnabled(!uploading);
    acceptPhotoButton_->setEnabled(!uploading);
    auto& saved = savedTitleSlot();
    if (uploading) {
        // A cancel that cannot stop the upload would be a button that does nothing.
        const auto delegate = delegate_.lock();
        if (delegate && delegate->canCancelUpload()) {
            std::weak_ptr<QVPreviewPhotoViewController> weak =
                std::static_pointer_cast<QVPreviewPhotoViewController>(shared_from_this());
            auto cancel = std::make_shared<ui::BarButtonItem>(qv_screenText("alert_cancel"), [weak] {
                if (const auto self = weak.lock()) self->cancelUploadButtonPressed();
            });
            cancel->identifier = "cancelUpload";
            navigationItem().leftBarButtonItems = {cancel};
        }
        // Saved only while the slot is empty: a second call with true would otherwise store the
        // uploading title as the one to restore.
        if (!saved) saved = navigationItem().title;
        navigationItem().title = qv_screenText("preview_uploading_title");
    } else {
        navigationItem().leftBarButtonItems.clear();
        if (saved) navigationItem().title = *saved;
        saved.reset();
    }
    if (auto* navigation = navigationController()) navigation->refreshBar();
    view()->setNeedsLayout();
}

void QVPreviewPhotoViewController::setProgress(float progress) {
    progress_ = std::clamp(progress, 0.0f, 1.0f);
    std::weak_ptr<QVPreviewPhotoViewController> weak =
        std::static_pointer_cast<QVPreviewPhotoViewController>(shared_from_this());
    ui::View::animate(kProgressAnimation, [weak] {
        if (const auto self = weak.lock()) self->layoutProgressBar();
    });
}

void QVPreviewPhotoViewController::enableButtonsInteraction() {
    std::weak_ptr<QVPreviewPhotoViewController> weak =
        std::static_pointer_cast<QVPreviewPhotoViewController>(shared_from_this());
    // The main queue runs blocks in order, so a disable followed by an enable ends enabled.
    dispatch::mainQueue()->async([weak] {
        const auto self = weak.lock();
        if (!self || !self->buttonRow_) return;
        self->buttonRow_->setUserInteractionEnabled(true);
        self->buttonRow_->setAlpha(1);
        // Lets accept act again on the same screen, where viewWillAppear does not run.
        self->buttonTapTaken_ = false;
    });
}

void QVPreviewPhotoViewController::disableButtonsInteraction() {
    std::weak_ptr<QVPreviewPhotoViewController> weak =
        std::static_pointer_cast<QVPreviewPhotoViewController>(shared_from_this());
    dispatch::mainQueue()->async([weak] {
        const auto self = weak.lock();
        if (!self || !self->buttonRow_) return;
        // buttonTapTaken_ is left alone here, so disabling does not give back a press.
        self->buttonRow_->setUserInteractionEnabled(false);
        self->buttonRow_->setAlpha(0.7);
    });
}

// Claims the press as well as testing it, so it should be asked only when the press will be acted
// on. It takes no lock and relies on the main thread.
bool QVPreviewPhotoViewController::takeButtonTap() {
    if (buttonTapTaken_ || uploading_) return false;
    buttonTapTaken_ = true;
    return true;
}

void QVPreviewPhotoViewController::retakePhotoButtonPressed() {
    auto* navigation = navigationController();
    // takeButtonTap comes last so that a press ignored because another screen is on top does not
    // use up the claim.
    if (!navigation || navigation->topViewController() != this || !takeButtonTap()) return;
    if (!navigation->popViewController(true)) buttonTapTaken_ = false;  // refused: the screen stays
}

void QVPreviewPhotoViewController::acceptPhotoButtonPressed() {
    if (!takeButtonTap()) return;
    if (const auto delegate = delegate_.lock()) delegate->acceptPhoto(attachment_);
}

void QVPreviewPhotoViewController::cancelUploadButtonPressed() {
    // Does not ask takeButtonTap, which returns false for as long as uploading_ is set.
    if (const auto delegate = delegate_.lock()) delegate->cancelUpload();
}

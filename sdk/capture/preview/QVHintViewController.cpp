/*
 * Builds a centred picture and text with a button below, and reports the button's press to the
 * delegate. viewDidLoad creates the views and calls applyImages, which is separate so that
 * traitCollectionDidChange can redo the themed images alone. viewDidLayoutSubviews then places
 * everything by hand from the view's bounds, reading the picture back from the image view.
 */
#include "sdk/capture/preview/QVHintViewController.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/NavigationController.h"
#include "sdk/capture/preview/QVBottomButton.h"
#include "sdk/chat/kit/QVScreenTheme.h"
#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"

#include <algorithm>

namespace {
constexpr double kTextGap = 42;
constexpr double kSideMargin = 24;
}  // namespace

QVHintViewControllerDelegate::~QVHintViewControllerDelegate() = default;

QVHintViewController::QVHintViewController(ui::Image image, std::string text, long orientation)
    : image_(std::move(image)), text_(std::move(text)), orientation_(orientation) {}

unsigned QVHintViewController::supportedInterfaceOrientations() const {
    // Values other than 3 and 4 fall to portrait, so an orientation of 0 is portrait here.
    return isLandscape() ? kOrientationMaskLandscape : kOrientationMaskPortrait;
}

void QVHintViewController::doneButtonPressed() {
    if (delegate_) {
        delegate_->hintVcDone();
    }
}

void QVHintViewController::viewDidLoad() {
    const auto colors = QVSessionValues::colors();
    view()->setBackgroundColor(colors->previewBackground());

    container_ = std::make_shared<ui::View>();
    imageView_ = std::make_shared<ui::ImageView>();
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    textLabel_ = std::make_shared<ui::Label>();
    textLabel_->setFont(ui::Font::system(14));
    textLabel_->setTextAlignment(ui::TextAlignment::Center);
    textLabel_->setNumberOfLines(0);
    textLabel_->setTextColor(colors->supportText().value_or(ui::Color::blackColor()));
    textLabel_->setText(text_);
    container_->addSubview(imageView_);
    container_->addSubview(textLabel_);
    view()->addSubview(container_);

    doneButton_ = std::make_shared<QVBottomButton>();
    doneButton_->setTitle(qv_screenText("instruction_next_button"));
    doneButton_->setTitleColor(colors->acceptAttachmentButtonText().value_or(ui::Color::whiteColor()));
    // The button keeps this closure and the controller keeps the button, so a strong capture would
    // form a cycle that frees neither. shared_from_this needs the controller to be owned by a
    // shared_ptr before its view loads.
    std::weak_ptr<QVHintViewController> weak = std::static_pointer_cast<QVHintViewController>(shared_from_this());
    doneButton_->addAction(ui::ControlEvent::TouchUpInside, [weak](ui::Control&) {
        if (const auto self = weak.lock()) {
            self->doneButtonPressed();
        }
    });
    view()->addSubview(doneButton_);
    applyImages();
}

void QVHintViewController::applyImages() {
    const auto colors = QVSessionValues::colors();
    // A null picture is set as an empty image, which the layout reads as zero height.
    imageView_->setImage(image_.isNull() ? ui::Image{} : QVImageWorker::image(image_, colors->supportIcon()));
    doneButton_->setImage(
        QVImageWorker::image(QVSessionValues::imageNamed("accept"), colors->acceptAttachmentButtonIcon()));
    if (const auto bg = colors->acceptAttachmentButtonBackground()) {
        doneButton_->setBackgroundImage(QVImageWorker::imageFromColor(*bg), ui::StateNormal);
    }
    if (const auto hl = colors->acceptAttachmentButtonHighlighted()) {
        doneButton_->setBackgroundImage(QVImageWorker::imageFromColor(*hl), ui::StateHighlighted);
    }
}

void QVHintViewController::traitCollectionDidChange() {
    // Before viewDidLoad there is no image view or button, and applyImages uses both unchecked.
    if (isViewLoaded() && imageView_) {
        applyImages();
    }
}

void QVHintViewController::viewWillAppear(bool animated) {
    if (auto* nav = navigationController()) {
        nav->setNavigationBarHidden(true, animated);
    }
}

void QVHintViewController::viewDidLayoutSubviews() {
    const ui::Rect bounds = view()->bounds();
    const double buttonHeight = doneButton_->sizeThatFits({bounds.size.width, 0}).height;
    doneButton_->setFrame({{0, bounds.size.height - buttonHeight}, {bounds.size.width, buttonHeight}});
    // Run at once because the icon inset depends on the width just set.
    doneButton_->layoutSubviews();

    // The container is as wide as the screen allows; the picture keeps its side ratio and takes
    // no height when there is none.
    const double width = std::max(0.0, bounds.size.width - 2 * kSideMargin);
    double imageHeight = 0;
    if (const ui::Image shown = imageView_->image(); !shown.isNull() && shown.size().width > 0) {
        // Shrinks but never enlarges: in a 375 wide view width is 327, so a 654 x 400 picture gets
        // height 200, while a 100 x 80 one keeps 80.
        imageHeight = shown.size().height * std::min(1.0, width / shown.size().width);
    }
    const double textHeight = textLabel_->sizeThatFits({width, 0}).height;
    // The gap counts even without a picture, so the middle of the text then lies 21 below the
    // centre of the view.
    const double height = imageHeight + kTextGap + textHeight;
    container_->setFrame({{(bounds.size.width - width) / 2, (bounds.size.height - height) / 2}, {width, height}});
    imageView_->setFrame({{0, 0}, {width, imageHeight}});
    textLabel_->setFrame({{0, imageHeight + kTextGap}, {width, textHeight}});
}

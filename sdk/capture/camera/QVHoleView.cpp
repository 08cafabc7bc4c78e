/*
 * Stacks an image view and a text label in one view and swaps between two states: the document
 * frame alone, or the rotate picture with its text. The orientation given at construction decides
 * which images are turned and where the label sits; it is not read from the device. The images are
 * prepared once in the constructor, and the two hint methods then just switch what is displayed.
 */
#include "sdk/capture/camera/QVHoleView.h"

#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "sdk/chat/kit/QVScreenTheme.h"
#include "sdk/core/session/QVSessionValues.h"

#include <numbers>

QVHoleView::QVHoleView(ui::Image photoFrameImage, long orientation)
    : photoFrameImage_(std::move(photoFrameImage)), orientation_(orientation) {
    setBackgroundColor(ui::Color::clearColor());

    rotateMessageLabel_ = std::make_shared<ui::Label>();
    rotateMessageLabel_->setText(qv_screenText("camera_rotate_hint"));
    rotateMessageLabel_->setFont(ui::Font::system(18));
    rotateMessageLabel_->setTextColor(ui::Color::whiteColor());
    rotateMessageLabel_->setTextAlignment(ui::TextAlignment::Center);
    rotateMessageLabel_->setNumberOfLines(0);
    rotateMessageLabel_->setHidden(true);
    rotateMessageLabel_->sizeToFit();
    if (isPortrait()) rotateMessageLabel_->setTransform(ui::AffineTransform::rotation(std::numbers::pi / 2));

    imageView_ = std::make_shared<ui::ImageView>();
    imageView_->setContentMode(ui::ContentMode::ScaleAspectFit);
    imageView_->setAutoresizingMask(ui::FlexibleSize);

    hintRotateImage_ = QVSessionValues::imageNamed(isPortrait() ? "phoneRotateToPortrait" : "phoneRotateToLandscape");
    if (isPortrait()) {
        if (!hintRotateImage_.isNull())
            hintRotateImage_ = hintRotateImage_.withScale(1).withOrientation(ui::ImageOrientation::Right);
    } else if (!photoFrameImage_.isNull()) {
        photoFrameImage_ = photoFrameImage_.withScale(1).withOrientation(ui::ImageOrientation::Right);
    }

    addSubview(imageView_);
    addSubview(rotateMessageLabel_);
    // Comes last because it hands over the frame image, which in landscape has just been replaced
    // by its turned copy.
    hideHint();
}

void QVHoleView::hideHint() {
    rotateMessageLabel_->setHidden(true);
    imageView_->setImage(photoFrameImage_);
}

void QVHoleView::showHint() {
    rotateMessageLabel_->setHidden(false);
    imageView_->setImage(hintRotateImage_);
}

void QVHoleView::layoutSubviews() {
    const ui::Size size = bounds().size;
    imageView_->setFrame({{0, 0}, size});
    const ui::Rect label = rotateMessageLabel_->frame();
    // The label's near edge is pinned, not its middle. In a 281 x 423 hole, portrait puts the left
    // edge at 56.2 (0.2 of the width) and landscape puts the top edge at about 249.6 (0.59 of the
    // height).
    if (isPortrait())
        rotateMessageLabel_->setCenter({size.width * 0.2 + label.size.width / 2, size.height * 0.5});
    else
        rotateMessageLabel_->setCenter({size.width * 0.5, label.size.height / 2 + size.height * 0.59});
}

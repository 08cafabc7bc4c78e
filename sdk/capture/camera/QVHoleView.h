#pragma once
// The document frame drawn inside the camera's hole, with a rotate-the-phone hint that the camera
// builds but does not show.
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

#include <memory>

namespace ui {
class ImageView;
class Label;
}  // namespace ui

class QVHoleView : public ui::View {
public:
    // `orientation`: 1 and 2 portrait, 3 and 4 landscape. A landscape frame image is shown turned
    // to the right, so it stands upright in the phone held sideways.
    QVHoleView(ui::Image photoFrameImage, long orientation);
    std::string className() const override { return "QVHoleView"; }

    void hideHint();
    void showHint();
    bool isPortrait() const { return orientation_ == 1 || orientation_ == 2; }

    const ui::Image& photoFrameImage() const { return photoFrameImage_; }
    const ui::Image& hintRotateImage() const { return hintRotateImage_; }
    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<ui::Label>& rotateMessageLabel() const { return rotateMessageLabel_; }
    long orientation() const { return orientation_; }

    void layoutSubviews() override;

private:
    ui::Image photoFrameImage_;
    ui::Image hintRotateImage_;
    long orientation_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::Label> rotateMessageLabel_;
};

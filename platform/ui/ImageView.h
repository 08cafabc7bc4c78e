#pragma once
// Shows an image through its layer's contents with a content mode; template images take the
// tint colour; animated images (or animation images) play as a keyframe animation of the contents.
#include <vector>

#include "platform/ui/View.h"

namespace ui {

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center, Top, Bottom, Left, Right };

class ImageView : public View {
public:
    ImageView() = default;
    explicit ImageView(const Rect& frame) : View(frame) {}
    explicit ImageView(const Image& image);
    std::string className() const override { return "ImageView"; }

    const Image& image() const { return image_; }
    void setImage(const Image& image);
    ContentMode contentMode() const { return mode_; }
    void setContentMode(ContentMode m);

    std::vector<Image> animationImages;
    double animationDuration = 0;  // 0: 1/30 s per image
    int animationRepeatCount = 0;  // 0: endless
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const;

    Size sizeThatFits(Size) const override { return image_.size(); }
    void traitCollectionDidChange() override { refresh(); }
    void didMoveToSuperview() override { refresh(); }

private:
    void refresh();
    Image image_;
    ContentMode mode_ = ContentMode::ScaleToFill;
};

}  // namespace ui

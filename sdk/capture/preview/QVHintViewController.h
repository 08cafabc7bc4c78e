#pragma once
// The screen of an instruction step: a picture and a text in the middle, a continue button at
// the bottom.
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <string>

namespace ui {
class ImageView;
class Label;
class View;
}  // namespace ui
class QVBottomButton;

class QVHintViewControllerDelegate {
public:
    virtual ~QVHintViewControllerDelegate();
    virtual void hintVcDone() = 0;
};

class QVHintViewController : public ui::ViewController {
public:
    // `orientation` is an interface orientation: 1 and 2 portrait, 3 and 4 landscape.
    QVHintViewController(ui::Image image, std::string text, long orientation);
    std::string className() const override { return "QVHintViewController"; }

    // Held strongly: the coordinator lives as long as its screens.
    void setDelegate(std::shared_ptr<QVHintViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::shared_ptr<QVHintViewControllerDelegate>& delegate() const { return delegate_; }

    void doneButtonPressed();

    long orientation() const { return orientation_; }
    const std::shared_ptr<ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<ui::Label>& textLabel() const { return textLabel_; }
    const std::shared_ptr<QVBottomButton>& doneButton() const { return doneButton_; }

    unsigned supportedInterfaceOrientations() const override;
    long preferredInterfaceOrientationForPresentation() const { return isLandscape() ? 3 : 1; }
    bool shouldAutorotate() const override { return false; }
    bool prefersStatusBarHidden() const override { return false; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void traitCollectionDidChange() override;

private:
    bool isLandscape() const { return orientation_ == 3 || orientation_ == 4; }
    void applyImages();

    std::shared_ptr<QVHintViewControllerDelegate> delegate_;
    ui::Image image_;
    std::string text_;
    long orientation_;
    std::shared_ptr<ui::View> container_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::shared_ptr<ui::Label> textLabel_;
    std::shared_ptr<QVBottomButton> doneButton_;
};

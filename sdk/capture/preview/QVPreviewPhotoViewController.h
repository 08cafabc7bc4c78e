#pragma once
// Shows one captured item before it is accepted: a zoomable photo or a playable video, with
// retake and accept at the bottom. Once the scenario's last item is accepted the same screen
// shows the upload: a bar under the navigation bar, and a cancel button when the delegate can
// cancel the upload. With the environment
// variable "debugPhotoScenario" set it also shows the photo's sharpness estimates and switches
// to the edge image on a tap. Main thread.
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ui {
class ImageView;
class Label;
class ScrollView;
class StackView;
class View;
}  // namespace ui
class QVBottomButton;
class QVMediaAttachment;

class QVPreviewPhotoViewControllerDelegate {
public:
    virtual ~QVPreviewPhotoViewControllerDelegate();
    virtual void acceptPhoto(std::shared_ptr<QVMediaAttachment> attachment) = 0;
    virtual void cancelUpload() = 0;
    // Whether cancelUpload stops the upload; the cancel button is offered only then.
    virtual bool canCancelUpload() const { return false; }
};

class QVPreviewPhotoViewController : public ui::ViewController {
public:
    static constexpr double kProgressAnimation = 0.3;
    static constexpr double kZoomMargin = 36;  // 18 on every side
    static constexpr double kVideoMargin = 18;

    // `orientation`: 1 and 2 portrait, 3 and 4 landscape.
    QVPreviewPhotoViewController(std::shared_ptr<QVMediaAttachment> attachment, long orientation);
    ~QVPreviewPhotoViewController() override;
    std::string className() const override { return "QVPreviewPhotoViewController"; }

    void setDelegate(std::weak_ptr<QVPreviewPhotoViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    void setupUploading(bool uploading);
    void setProgress(float progress);
    // Asynchronously on the main queue: the buttons take touches again and are fully opaque.
    void enableButtonsInteraction();
    void disableButtonsInteraction();

    // Retake and accept act once until the screen appears again or the buttons are enabled again,
    // so a double tap cannot accept one item twice. Retake pops only while this screen is on top.
    void retakePhotoButtonPressed();
    void acceptPhotoButtonPressed();
    void cancelUploadButtonPressed();

    unsigned supportedInterfaceOrientations() const override;
    long preferredInterfaceOrientationForPresentation() const { return isLandscape() ? 3 : 1; }
    bool shouldAutorotate() const override { return true; }
    bool prefersStatusBarHidden() const override { return false; }

    // Fits the photo into the scroll view with 18 to spare on every side and centres it; runs at
    // each layout while the scroll view is in the screen.
    void updateZoomScale();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void traitCollectionDidChange() override;

    const std::shared_ptr<QVMediaAttachment>& attachment() const { return attachment_; }
    long orientation() const { return orientation_; }
    float progress() const { return progress_; }
    bool isUploading() const { return uploading_; }
    const std::shared_ptr<ui::View>& progressBarView() const { return progressBarView_; }
    const std::shared_ptr<ui::ImageView>& photoImageView() const { return photoImageView_; }
    const std::shared_ptr<ui::ScrollView>& photoScrollView() const { return photoScrollView_; }
    const std::shared_ptr<QVBottomButton>& retakePhotoButton() const { return retakePhotoButton_; }
    const std::shared_ptr<QVBottomButton>& acceptPhotoButton() const { return acceptPhotoButton_; }
    const std::shared_ptr<ui::StackView>& buttonRow() const { return buttonRow_; }
    const std::shared_ptr<ui::ImageView>& playButtonView() const { return playButtonView_; }
    // Made on first use, only in debug mode; none otherwise.
    const std::shared_ptr<ui::Label>& debugLabel();
    const ui::Image& originalImage() const { return originalImage_; }
    const ui::Image& bwImage() const { return bwImage_; }
    int laplaceSharpness() const { return laplace_; }
    double cannySharpness() const { return canny_; }
    // The title saved by the screen that entered the uploading state, shared by all previews.
    static std::optional<std::string> savedTitle();

private:
    bool isLandscape() const { return orientation_ == 3 || orientation_ == 4; }
    void makeZoomable();
    void measureSharpness();
    void toggleDebugImage();
    void applyImages();
    void layoutProgressBar();
    bool takeButtonTap();

    std::weak_ptr<QVPreviewPhotoViewControllerDelegate> delegate_;
    std::shared_ptr<QVMediaAttachment> attachment_;
    long orientation_;
    float progress_ = 0;
    bool uploading_ = false;
    bool buttonTapTaken_ = false;
    bool showingBw_ = false;
    int laplace_ = 0;
    double canny_ = 0;
    std::shared_ptr<ui::View> progressBarView_;
    std::shared_ptr<ui::ImageView> photoImageView_;
    std::shared_ptr<ui::ScrollView> photoScrollView_;
    std::shared_ptr<QVBottomButton> retakePhotoButton_;
    std::shared_ptr<QVBottomButton> acceptPhotoButton_;
    std::shared_ptr<ui::StackView> buttonRow_;
    std::shared_ptr<ui::ImageView> playButtonView_;
    std::shared_ptr<ui::Label> debugLabel_;
    ui::Image originalImage_;
    ui::Image bwImage_;
};

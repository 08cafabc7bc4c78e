#pragma once
// The screen of a photo step: the back camera's live picture under a dark veil with a hole shaped
// like the step's document frame. The photo is taken with the shutter, or automatically when the
// delegate's document recognition reports a document; the screen never talks to the tracker
// itself. Main thread, except the still capture's completion (capture thread).
#include "platform/foundation/Error.h"
#include "platform/ui/Image.h"
#include "sdk/chat/kit/QVViewController.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace av {
class CaptureDevice;
class CaptureSession;
class StillImageOutput;
class VideoPreviewLayer;
}  // namespace av
namespace ui {
class ActivityIndicatorView;
class Button;
class ImageView;
class Label;
class View;
}  // namespace ui
class QVHoleView;
class QVMediaAttachment;

class QVCustomCameraViewControllerDelegate {
public:
    virtual ~QVCustomCameraViewControllerDelegate();
    // On the capture thread.
    virtual void photo(std::shared_ptr<QVMediaAttachment> attachment) = 0;
    // The camera failed; the step cannot go on. Any thread.
    virtual void photoWithError(const foundation::Error& error) = 0;
    virtual void photoCancel() = 0;
    // Starts automatic recognition over the session and the view. `setupCompletion` tells whether
    // it runs, `didEndRecognition` whether a document was found; both may come from any thread.
    virtual void startDocumentRecognitionFor(std::vector<std::string> masks,
                                             std::shared_ptr<av::CaptureSession> session,
                                             std::shared_ptr<ui::View> quadrangleView,
                                             std::function<void(bool)> didEndRecognition,
                                             std::function<void(bool)> setupCompletion) = 0;
    virtual void stopRecognition() = 0;
};

class QVCustomCameraViewController : public QVViewController {
public:
    // `photoFrameImage` null: the default frame of the orientation (1, 2 portrait; 3, 4 landscape).
    QVCustomCameraViewController(std::string title, ui::Image photoFrameImage, long orientation,
                                 std::vector<std::string> documentMasks);
    ~QVCustomCameraViewController() override;
    std::string className() const override { return "QVCustomCameraViewController"; }

    void setDelegate(std::weak_ptr<QVCustomCameraViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<QVCustomCameraViewControllerDelegate> delegate() const { return delegate_.lock(); }

    // The shutter: a 0.2 s shrink and a 0.2 s return, then the photo. Ignored while a photo is
    // being taken.
    void takePhotoButtonPressed();
    void flashButtonPressed();

    bool qv_shouldHideStatusBarOnDidAppear() const override { return true; }
    unsigned supportedInterfaceOrientations() const override { return 2; }  // portrait
    bool shouldAutorotate() const override { return false; }
    long preferredInterfaceOrientationForPresentation() const { return 1; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    long orientation() const { return orientation_; }
    long flashMode() const { return flashMode_; }
    const std::vector<std::string>& masks() const { return masks_; }
    const ui::Image& photoFrameImage() const { return photoFrameImage_; }
    const std::shared_ptr<av::CaptureSession>& session() const { return session_; }
    const std::shared_ptr<av::CaptureDevice>& captureDevice() const { return captureDevice_; }
    const std::shared_ptr<av::StillImageOutput>& stillImageOutput() const { return stillImageOutput_; }
    const std::shared_ptr<av::VideoPreviewLayer>& videoPreviewLayer() const { return videoPreviewLayer_; }
    const std::shared_ptr<ui::View>& blurEffectView() const { return blurEffectView_; }
    const std::shared_ptr<QVHoleView>& holeView() const { return holeView_; }
    const std::shared_ptr<ui::ImageView>& wrapTakePhotoButtonImageView() const { return wrapTakePhotoButtonImageView_; }
    const std::shared_ptr<ui::Button>& takePhotoButton() const { return takePhotoButton_; }
    const std::shared_ptr<ui::Button>& cancelButton() const { return cancelButton_; }
    const std::shared_ptr<ui::Button>& flashButton() const { return flashButton_; }
    const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ui::ActivityIndicatorView>& activityIndicatorView() const { return activityIndicatorView_; }
    bool isTakingPhoto() const { return takingPhoto_.load(); }

private:
    bool isLandscape() const { return orientation_ == 3 || orientation_ == 4; }
    bool autoCaptureDisabled() const;
    void buildInterface();
    void setupCapture();
    void startRecognition();
    void recognitionSetUp(bool recognising);
    void showShutter(bool shown);
    void removeSpinner();
    void takePhoto();
    void failed(const foundation::Error& error);

    std::weak_ptr<QVCustomCameraViewControllerDelegate> delegate_;
    std::string title_;
    ui::Image photoFrameImage_;
    long orientation_;
    std::vector<std::string> masks_;
    long flashMode_ = 0;
    std::atomic<bool> takingPhoto_{false};

    std::shared_ptr<av::CaptureSession> session_;
    std::shared_ptr<av::VideoPreviewLayer> videoPreviewLayer_;
    std::shared_ptr<av::CaptureDevice> captureDevice_;
    std::shared_ptr<av::StillImageOutput> stillImageOutput_;
    std::shared_ptr<ui::View> blurEffectView_;
    std::shared_ptr<QVHoleView> holeView_;
    std::shared_ptr<ui::ImageView> wrapTakePhotoButtonImageView_;
    std::shared_ptr<ui::Button> takePhotoButton_;
    std::shared_ptr<ui::Button> cancelButton_;
    std::shared_ptr<ui::Button> flashButton_;
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::ActivityIndicatorView> activityIndicatorView_;
};

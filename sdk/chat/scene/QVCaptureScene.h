#pragma once
// What the chat scene coordinator needs of the capture coordinator of an attachment scenario,
// and the upload progress the capture coordinator may show. The capture module installs its
// maker with QVChatSceneCoordinator::setCaptureSceneMaker.
#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/rx/Signal.h"

class QVAttachmentScenario;
class QVBaseNavigationController;
class QVMediaAttachment;

using QVAttachmentList = std::vector<std::shared_ptr<QVMediaAttachment>>;

class QVCaptureScene {
public:
    virtual ~QVCaptureScene() = default;
    virtual void setPhotoScenario(const std::shared_ptr<QVAttachmentScenario>& scenario) = 0;
    // May be called off the main thread; the capture screens are pushed on the main thread.
    virtual void start() = 0;
    // Each list the applicant accepts (again after a failed upload); completes after a completed
    // upload, fails when capture is cancelled.
    virtual rx::Signal<QVAttachmentList> photoSignal() = 0;
    // The chat closed while the scene was open: it stops what it runs and lets go of its screens.
    virtual void endScene() {}
};

// Upload progress of an attachment list, on the main thread.
class QVUploadProgress {
public:
    virtual ~QVUploadProgress() = default;
    virtual void uploadStarted() = 0;
    virtual void uploadProgress(double fraction) = 0;
    // `retry` may be empty.
    virtual void uploadFailed(std::function<void()> retry) = 0;
    virtual void uploadCompleted() = 0;
};

using QVCaptureSceneMaker = std::function<std::shared_ptr<QVCaptureScene>(std::shared_ptr<QVBaseNavigationController>)>;

#pragma once
// The scripted library's scan screen. Once it has appeared it posts the next queued result to its
// face-map processor after the SDK's result delay; it waits for the one answer: retry posts the
// next result, succeed and cancel dismiss it and then tell the session delegate it has closed.
#include "platform/dispatch/Clock.h"
#include "platform/ui/ViewController.h"

#include <memory>

namespace facescan {

class ScriptedZoomSDK;
class ZoomSessionDelegate;
class ZoomFaceMapProcessorDelegate;

class ScriptedZoomSessionVC final : public ui::ViewController {
public:
    ScriptedZoomSessionVC(std::weak_ptr<ScriptedZoomSDK> sdk, std::weak_ptr<ZoomSessionDelegate> delegate,
                          std::weak_ptr<ZoomFaceMapProcessorDelegate> faceMapProcessor);
    ~ScriptedZoomSessionVC() override;
    std::string className() const override { return "ScriptedZoomSessionVC"; }

    void loadView() override;
    void viewDidAppear(bool animated) override;

    // Results posted so far and the answers they got ("succeed", "retry", "cancel").
    int postedResults() const { return posted_; }

    // Called by the result callback on its one answer.
    void answer(int resultIndex, const char* what);

private:
    void scheduleNextResult();
    void close();

    std::weak_ptr<ScriptedZoomSDK> sdk_;
    std::weak_ptr<ZoomSessionDelegate> delegate_;
    std::weak_ptr<ZoomFaceMapProcessorDelegate> processor_;
    dispatch::ScheduledCallPtr pending_;
    int posted_ = 0;
    bool started_ = false;
    bool closed_ = false;
};

}  // namespace facescan

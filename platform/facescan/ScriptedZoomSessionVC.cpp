#include "platform/facescan/ScriptedZoomSessionVC.h"

#include "platform/dispatch/Queue.h"
#include "platform/facescan/ScriptedZoomSDK.h"
#include "platform/facescan/ZoomSessionResult.h"
#include "platform/ui/View.h"

#include <atomic>

namespace facescan {
namespace {

// Answers once; the screen ignores any later call.
class ScriptedResultCallback final : public ZoomFaceMapResultCallback {
public:
    ScriptedResultCallback(std::weak_ptr<ScriptedZoomSessionVC> screen, int index)
        : screen_(std::move(screen)), index_(index) {}
    void onFaceMapResultSucceed() override { answer("succeed"); }
    void onFaceMapResultRetry() override { answer("retry"); }
    void onFaceMapResultCancel() override { answer("cancel"); }

private:
    void answer(const char* what) {
        if (answered_.exchange(true)) return;
        if (auto screen = screen_.lock()) screen->answer(index_, what);
    }
    std::weak_ptr<ScriptedZoomSessionVC> screen_;
    int index_;
    std::atomic<bool> answered_{false};
};

}  // namespace

ScriptedZoomSessionVC::ScriptedZoomSessionVC(std::weak_ptr<ScriptedZoomSDK> sdk,
                                             std::weak_ptr<ZoomSessionDelegate> delegate,
                                             std::weak_ptr<ZoomFaceMapProcessorDelegate> faceMapProcessor)
    : sdk_(std::move(sdk)), delegate_(std::move(delegate)), processor_(std::move(faceMapProcessor)) {}

ScriptedZoomSessionVC::~ScriptedZoomSessionVC() = default;

void ScriptedZoomSessionVC::loadView() {
    ViewController::loadView();
    // The scan frame: the first subview, where callers place their own panels.
    auto frame = std::make_shared<ui::View>();
    const auto bounds = view()->bounds();
    const double w = std::min(300.0, bounds.width() * 0.88);
    const double h = w / 0.5625;
    frame->setFrame({(bounds.width() - w) / 2, std::min(18.0, (bounds.height() - h) / 2), w, h});
    view()->addSubview(frame);
}

void ScriptedZoomSessionVC::viewDidAppear(bool) {
    if (started_) return;
    started_ = true;
    scheduleNextResult();
}

void ScriptedZoomSessionVC::scheduleNextResult() {
    auto sdk = sdk_.lock();
    if (!sdk || closed_) return;
    auto script = sdk->takeNextResult();
    if (!script) return;  // the scan goes on until a result is queued and the screen shown again
    std::weak_ptr<ScriptedZoomSessionVC> weakSelf = std::static_pointer_cast<ScriptedZoomSessionVC>(shared_from_this());
    const int index = posted_++;
    dispatch::mainQueue()->asyncAfter(sdk->resultDelay(), [weakSelf, index, script = *script] {
        auto self = weakSelf.lock();
        if (!self || self->closed_) return;
        if (script.closeInstead) {
            if (auto s = self->sdk_.lock()) s->record("closed by itself");
            self->close();
            return;
        }
        auto processor = self->processor_.lock();
        if (!processor) return;
        if (auto s = self->sdk_.lock()) s->record("result " + std::to_string(index));
        processor->processZoomSessionResultWhileZoomWaits(ScriptedZoomSDK::makeResult(script),
                                                          std::make_shared<ScriptedResultCallback>(weakSelf, index));
    });
}

void ScriptedZoomSessionVC::answer(int resultIndex, const char* what) {
    // Callers answer on the main thread; hop there for those that do not.
    std::weak_ptr<ScriptedZoomSessionVC> weakSelf = std::static_pointer_cast<ScriptedZoomSessionVC>(shared_from_this());
    const std::string answer = what;
    auto run = [weakSelf, resultIndex, answer] {
        auto self = weakSelf.lock();
        if (!self || self->closed_) return;
        if (auto s = self->sdk_.lock()) s->record("answer " + std::to_string(resultIndex) + " " + answer);
        if (answer == "retry")
            self->scheduleNextResult();
        else
            self->close();
    };
    if (dispatch::mainQueue()->isCurrent())
        run();
    else
        dispatch::mainQueue()->async(run);
}

void ScriptedZoomSessionVC::close() {
    closed_ = true;
    auto delegate = delegate_;
    auto tell = [delegate] {
        if (auto d = delegate.lock()) d->onZoomSessionComplete();
    };
    if (presentingViewController())
        dismissViewController(false, tell);
    else
        dispatch::mainQueue()->async(tell);
}

}  // namespace facescan

/*
 * Draws a still face with an oval over it and plays scripted scan results to the face-map
 * processor, one at a time. The first appearance takes an entry from the SDK, a delayed main-queue
 * block delivers it with a one-shot callback, and the answer either schedules the next entry or
 * closes the screen. The SDK, the delegate and the processor are held weakly, and the queued
 * blocks hold the screen weakly too, so each is locked again at the moment of use.
 */
#include "platform/facescan/ScriptedZoomSessionVC.h"

#include "platform/av/FaceFrameSource.h"
#include "platform/dispatch/Queue.h"
#include "platform/facescan/ScriptedZoomSDK.h"
#include "platform/facescan/ZoomSessionResult.h"
#include "platform/ui/Image.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Path.h"
#include "platform/ui/View.h"

#include <algorithm>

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
        // exchange() returns the old value, so when two answers race only the first finds false
        // and goes on.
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
    // With bounds of 375 x 667, w is 300, h is 533.3 and y is 18. With 320 x 480, h is 500.6,
    // taller than the view, so y becomes -10.3 and the overflow is shared between top and bottom.
    frame->setFrame({(bounds.width() - w) / 2, std::min(18.0, (bounds.height() - h) / 2), w, h});
    view()->addSubview(frame);
    // What the scan looks at: the drawn face (the front camera's stand-in), filling the screen,
    // with the oval to hold it in and the outside dimmed.
    view()->setBackgroundColor(ui::Color::blackColor());
    const av::FramePtr face = av::makeSyntheticFaceSource()->nextFrame();
    // The frame is already in place here, so callers find their first subview even when there is
    // no face to draw.
    if (!face || face->empty()) return;
    // The camera's frames are landscape-right: a quarter turn shows them upright.
    const ui::Image picture = ui::Image::fromPixels(face->width, face->height, face->stride(), ui::PixelFormat::BGRA8,
                                                    face->bgra, 1, ui::ImageOrientation::Right)
                                  .upright();
    auto pictureView = std::make_shared<ui::View>();
    pictureView->setFrame(bounds);
    pictureView->layer()->setContentsGravity(ui::ContentsGravity::ResizeAspectFill);
    pictureView->layer()->setContents(picture);
    view()->addSubview(pictureView);
    const double pw = picture.pixelWidth(), ph = picture.pixelHeight();
    // Repeats the aspect-fill arithmetic of the layer so that the oval stays on the face. A 480 x
    // 640 picture in 375 x 667 gets scale 1.042 and ox -62.6, which puts the oval's left edge at
    // about 17.4.
    const double scale = std::max(bounds.width() / pw, bounds.height() / ph);
    const double ox = (bounds.width() - pw * scale) / 2, oy = (bounds.height() - ph * scale) / 2;
    const ui::Rect oval{ox + 0.16 * pw * scale, oy + 0.15 * ph * scale, 0.68 * pw * scale, 0.6 * ph * scale};
    auto dim = std::make_shared<ui::ShapeLayer>();
    dim->setFrame(bounds);
    dim->setFillColor(ui::Color::white(0, 0.6));
    ui::Path outside = ui::Path::rect(bounds);
    outside.addPath(ui::Path::ellipse(oval));
    // Inside the oval a point lies in both shapes and even-odd leaves it clear; outside it lies in
    // the rectangle alone and is dimmed.
    outside.setFillRule(ui::FillRule::EvenOdd);
    dim->setPath(std::move(outside));
    view()->layer()->addSublayer(dim);
    auto ring = std::make_shared<ui::ShapeLayer>();
    ring->setFrame(bounds);
    ring->setFillColor(std::nullopt);
    ring->setStrokeColor(ui::Color::whiteColor());
    ring->setLineWidth(4);
    ring->setPath(ui::Path::ellipse(oval));
    view()->layer()->addSublayer(ring);
}

void ScriptedZoomSessionVC::viewDidAppear(bool) {
    // Appearing again, as after a covering screen goes away, must not take a second entry.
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
    // Counted when scheduled, not when delivered: the first entry has index 0 and postedResults()
    // is 1 during its delay.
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
        // Recorded before the processor runs, because it may answer at once on the main thread and
        // "answer 0" would then precede "result 0".
        if (auto s = self->sdk_.lock()) s->record("result " + std::to_string(index));
        processor->processZoomSessionResultWhileZoomWaits(ScriptedZoomSDK::makeResult(script),
                                                          std::make_shared<ScriptedResultCallback>(weakSelf, index));
    });
}

void ScriptedZoomSessionVC::answer(int resultIndex, const char* what) {
    // Callers answer on the main thread; hop there for those that do not.
    std::weak_ptr<ScriptedZoomSessionVC> weakSelf = std::static_pointer_cast<ScriptedZoomSessionVC>(shared_from_this());
    // Copied, since the block may run after the caller's pointer has gone; it also makes the test
    // for "retry" compare text and not addresses.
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
    // Set first, so that blocks still waiting on the main queue find the screen closed and do
    // nothing.
    closed_ = true;
    // The block carries its own weak delegate and never touches the screen, which may be destroyed
    // before it runs.
    auto delegate = delegate_;
    auto tell = [delegate] {
        if (auto d = delegate.lock()) d->onZoomSessionComplete();
    };
    // A screen that was not presented has no dismissal to wait for; the delegate is still told
    // from a later main-queue turn, not from inside close().
    if (presentingViewController())
        dismissViewController(false, tell);
    else
        dispatch::mainQueue()->async(tell);
}

}  // namespace facescan

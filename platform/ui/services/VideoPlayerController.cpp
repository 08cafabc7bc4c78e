/*
 * Shows a movie's current picture with a play mark, an error message and a close button, and
 * passes play and pause on to the playback. The playback reports each change through onChange,
 * which leads to refresh(), the one place that brings the views in line with its state. Calls to
 * play() and pause() end in refresh() as well, so the screen also follows when there is no
 * playback. The views exist only after loadView(), and refresh() does nothing before that.
 */
#include "platform/ui/services/VideoPlayerController.h"

#include "platform/ui/Button.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace ui {

// A white triangle in a dark disc, over the picture while it stands still.
class PlayMarkView : public View {
public:
    std::string className() const override { return "PlayMarkView"; }
    void draw(GraphicsContext& ctx, const Rect& rect) const override {
        const Rect b = bounds();
        ctx.fillPath(Path::ellipse(b), Color::white(0, 0.55));
        // For a mark 72 points wide s is 36, so the triangle runs from x 23.4 to 55.8 and from y
        // 18 to 54. It reaches further right than left of the centre, which balances its heavy
        // left edge.
        const double s = b.width() / 2;
        Path triangle;
        triangle.moveTo({b.midX() - s * 0.35, b.midY() - s * 0.5});
        triangle.lineTo({b.midX() + s * 0.55, b.midY()});
        triangle.lineTo({b.midX() - s * 0.35, b.midY() + s * 0.5});
        triangle.close();
        ctx.fillPath(triangle, Color::whiteColor());
    }
};

VideoPlayerController::VideoPlayerController(std::string url, std::shared_ptr<MoviePlayback> playback)
    : url_(std::move(url)), playback_(std::move(playback)) {
    if (playback_) {
        std::weak_ptr<ViewController> weak;  // set once the controller is owned (loadView)
        (void)weak;
    }
}

VideoPlayerController::~VideoPlayerController() {
    // The playback is shared and may outlive this screen, so the callback is removed first and the
    // pause cannot call back into a controller being destroyed.
    if (playback_) {
        playback_->onChange = nullptr;
        playback_->pause();
    }
}

void VideoPlayerController::loadView() {
    auto root = std::make_shared<View>(DeviceProfile::current().screenBounds());
    root->setBackgroundColor(Color::blackColor());
    picture_ = std::make_shared<ImageView>();
    picture_->setContentMode(ContentMode::ScaleAspectFit);
    mark_ = std::make_shared<PlayMarkView>();
    // The mark lies over the picture; without this it could take the tap meant for the recognizer
    // on the root view.
    mark_->setUserInteractionEnabled(false);
    error_ = std::make_shared<Label>();
    error_->setNumberOfLines(0);
    error_->setTextAlignment(TextAlignment::Center);
    error_->setTextColor(Color::white(0.85));
    error_->setFont(Font::system(17));
    error_->setText(kUnplayableMessage);
    close_ = std::make_shared<Button>();
    close_->setTitle("Done");
    close_->setTitleColor(Color::whiteColor());
    close_->setTitleFont(Font::system(17, FontWeight::Semibold));
    root->addSubview(picture_);
    root->addSubview(mark_);
    root->addSubview(error_);
    root->addSubview(close_);
    // The root view owns these callbacks and the controller owns the root view; a strong reference
    // here would keep both alive for good.
    std::weak_ptr<ViewController> weak = weak_from_this();
    close_->addAction(ControlEvent::TouchUpInside, [weak](Control&) {
        if (auto self = weak.lock()) self->dismissViewController(true);
    });
    root->addGestureRecognizer(std::make_shared<GestureRecognizer>([weak](GestureRecognizer&) {
        if (auto self = std::static_pointer_cast<VideoPlayerController>(weak.lock())) self->togglePlayback();
    }));
    setView(root);
    if (playback_) {
        playback_->onChange = [weak] {
            if (auto self = std::static_pointer_cast<VideoPlayerController>(weak.lock())) self->refresh();
        };
    }
    // Comes after setView() because refresh() asks view() for a new layout.
    refresh();
}

void VideoPlayerController::viewWillLayoutSubviews() {
    const Rect b = view()->bounds();
    const EdgeInsets safe = view()->safeAreaInsets();
    picture_->setFrame(b);
    mark_->setFrame({b.midX() - 36, b.midY() - 36, 72, 72});
    // Leaves 24 points on each side: a view 320 wide gives the message 272. The maximum keeps the
    // width from going negative in a very narrow view.
    const double width = std::max(0.0, b.width() - 48);
    const Size text = error_->sizeThatFits({width, 1e6});
    error_->setFrame({24, b.midY() - text.height / 2, width, text.height});
    const Size close = close_->sizeThatFits({b.width(), 44});
    close_->setFrame({16, safe.top + 8, close.width + 16, 44});
}

bool VideoPlayerController::showsError() const { return error_ && !error_->isHidden(); }

void VideoPlayerController::play() {
    // Counts every call, even for a failed playback, whose own play() is then not called.
    ++plays_;
    playing_ = true;
    if (playback_ && !playback_->failed()) playback_->play();
    refresh();
}

void VideoPlayerController::pause() {
    // This flag answers isPlaying() only when there is no playback; otherwise the playback's own
    // state counts.
    playing_ = false;
    if (playback_) playback_->pause();
    refresh();
}

void VideoPlayerController::togglePlayback() {
    if (isPlaying())
        pause();
    else
        play();
}

void VideoPlayerController::refresh() {
    if (!picture_) return;
    const bool failed = playback_ && playback_->failed();
    // A failed movie gets an empty image, so no old picture stays behind the message.
    picture_->setImage(playback_ && !failed ? playback_->currentFrame() : Image());
    error_->setHidden(!failed);
    if (failed && playback_) error_->setText(kUnplayableMessage + std::string("\n") + playback_->errorMessage());
    mark_->setHidden(failed || isPlaying());
    // The message's height depends on its text, so its frame has to be worked out again.
    view()->setNeedsLayout();
}

}  // namespace ui

#pragma once
// The movie player screen: the current picture of its playback, aspect-fit on black, a play mark
// while paused or at the end, a message when the movie cannot be played, and a close button. A
// tap toggles playback (at the end: plays again from the start). Playback starts once the screen
// is shown and pauses when it goes. Without a playback it only records that it plays.
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

namespace ui {

class Button;
class ImageView;
class Label;
class PlayMarkView;

// What the player screen shows and drives (platform/av's Player is one).
class MoviePlayback {
public:
    virtual ~MoviePlayback() = default;
    virtual bool failed() const = 0;
    virtual std::string errorMessage() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool isPlaying() const = 0;
    virtual bool isAtEnd() const = 0;
    virtual Image currentFrame() const = 0;
    virtual double currentTime() const = 0;  // seconds from the start of the picture shown
    // Called on the main thread after every change above.
    std::function<void()> onChange;
};

class VideoPlayerController : public ViewController {
public:
    explicit VideoPlayerController(std::string url, std::shared_ptr<MoviePlayback> playback = nullptr);
    ~VideoPlayerController() override;
    std::string className() const override { return "VideoPlayerController"; }
    const std::string& url() const { return url_; }
    MoviePlayback* playback() const { return playback_.get(); }
    bool isPlaying() const { return playback_ ? playback_->isPlaying() : playing_; }
    int playCount() const { return plays_; }
    void play();
    void pause();
    // A tap on the picture.
    void togglePlayback();

    void loadView() override;
    void viewWillLayoutSubviews() override;
    void viewDidAppear(bool) override { play(); }
    void viewWillDisappear(bool) override { pause(); }

    // The message shown for a movie that cannot be played.
    static constexpr const char* kUnplayableMessage = "This movie cannot be played.";
    bool showsError() const;

private:
    void refresh();
    std::string url_;
    std::shared_ptr<MoviePlayback> playback_;
    bool playing_ = false;
    int plays_ = 0;
    std::shared_ptr<ImageView> picture_;
    std::shared_ptr<PlayMarkView> mark_;
    std::shared_ptr<Label> error_;
    std::shared_ptr<Button> close_;
};

}  // namespace ui

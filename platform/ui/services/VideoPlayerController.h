#pragma once
// The movie player screen: records the address it plays and whether playback runs.
#include <string>

#include "platform/ui/ViewController.h"

namespace ui {

class VideoPlayerController : public ViewController {
public:
    explicit VideoPlayerController(std::string url) : url_(std::move(url)) {}
    std::string className() const override { return "VideoPlayerController"; }
    const std::string& url() const { return url_; }
    bool isPlaying() const { return playing_; }
    int playCount() const { return plays_; }
    void play() {
        playing_ = true;
        ++plays_;
    }
    void pause() { playing_ = false; }
    // Playback starts once the screen is shown, as the platform's player does.
    void viewDidAppear(bool) override { play(); }
    void viewWillDisappear(bool) override { pause(); }

private:
    std::string url_;
    bool playing_ = false;
    int plays_ = 0;
};

}  // namespace ui

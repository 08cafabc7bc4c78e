#pragma once
// Plays a movie file: its video track decoded with the FFmpeg libraries, each picture shown at
// its own time on the platform clock (Clock::shared(), virtual in tests), so playback keeps the
// movie's pace. Play, pause, an end state after the last picture, and an error for a file that
// cannot be read. The sound track goes to an audio output in step with the pictures: each chunk
// is handed over once the picture shown reaches its time (a little ahead, so the device never
// runs dry); without an output the movie plays silent. Main thread only.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/av/AudioOutput.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/services/VideoPlayerController.h"

namespace av {

namespace detail {
class MovieReader;
}

class Player : public ui::MoviePlayback, public std::enable_shared_from_this<Player> {
public:
    // How far ahead of the picture shown the sound is handed to the output.
    static constexpr std::int64_t kAudioLeadMicros = 200'000;

    // A path or a file URL ("file:///..."); a player that cannot read it reports `failed()`. The
    // sound goes to the output `audio` makes (by default the desktop's, none headless).
    static std::shared_ptr<Player> open(const std::string& pathOrFileUrl,
                                        AudioOutputMaker audio = openSystemAudioOutput);
    ~Player() override;

    bool failed() const override { return !error_.empty(); }
    std::string errorMessage() const override { return error_; }
    void play() override;
    void pause() override;
    bool isPlaying() const override { return playing_; }
    bool isAtEnd() const override { return ended_; }
    ui::Image currentFrame() const override { return current_; }
    double currentTime() const override { return static_cast<double>(currentMicros_) / 1e6; }
    // Pictures shown since the player was made.
    std::int64_t framesShown() const { return shown_; }

private:
    Player() = default;
    bool rewind();
    void decodeNext();
    void takeAudio();
    void feedAudio();
    void schedule();
    void advance(unsigned generation);
    void changed();

    std::filesystem::path path_;
    std::unique_ptr<detail::MovieReader> reader_;
    std::string error_;
    ui::Image current_;
    std::int64_t currentMicros_ = 0;
    std::optional<ui::Image> next_;
    std::int64_t nextMicros_ = 0;
    std::int64_t lastStep_ = 33'333;   // between the last two pictures: how long the last one stays
    dispatch::TimePoint startedAt_{};  // when the movie's time 0 is, while playing
    bool playing_ = false;
    bool ended_ = false;
    unsigned generation_ = 0;
    std::int64_t shown_ = 0;
    AudioOutputMaker makeAudio_;
    std::unique_ptr<AudioOutput> audio_;
    bool audioTried_ = false;              // the output was asked for (made or refused)
    std::deque<AudioChunk> pendingAudio_;  // decoded, not yet handed to the output
};

}  // namespace av

#pragma once
// Plays a movie file: its video track decoded with the FFmpeg libraries, each picture shown at
// its own time on the platform clock (Clock::shared(), virtual in tests), so playback keeps the
// movie's pace. Play, pause, an end state after the last picture, and an error for a file that
// cannot be read. The sound track goes to an audio output in step with the pictures: each chunk
// is handed over once the picture shown reaches its time (a little ahead, so the device never
// runs dry); without an output the movie plays silent. Main thread only; the file is opened and
// its pictures decoded on a background queue, each result handed back on the main queue, so a
// slow or large file never holds up the screen.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/AudioOutput.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/services/VideoPlayerController.h"

namespace av {

class Player : public ui::MoviePlayback, public std::enable_shared_from_this<Player> {
public:
    // How far ahead of the picture shown the sound is handed to the output.
    static constexpr std::int64_t kAudioLeadMicros = 200'000;

    // A path or a file URL ("file:///..."); the player is loading until its first picture is
    // decoded, and one that cannot read the file reports `failed()` then. The sound goes to the
    // output `audio` makes (by default the desktop's, none headless). play() while loading
    // starts playing once the first picture is there.
    static std::shared_ptr<Player> open(const std::string& pathOrFileUrl,
                                        AudioOutputMaker audio = openSystemAudioOutput);
    ~Player() override;

    bool failed() const override { return !error_.empty(); }
    std::string errorMessage() const override { return error_; }
    void play() override;
    void pause() override;
    bool isPlaying() const override { return playing_ || (loading_ && playWhenLoaded_); }
    // The file is being opened (at first, or again to play from the start after the end).
    bool isLoading() const { return loading_; }
    bool isAtEnd() const override { return ended_; }
    ui::Image currentFrame() const override { return current_; }
    double currentTime() const override { return static_cast<double>(currentMicros_) / 1e6; }
    // Pictures shown since the player was made.
    std::int64_t framesShown() const { return shown_; }

private:
    struct Decoder;
    struct Decoded;
    Player() = default;
    void load();
    void loaded(unsigned stream, Decoded first, Decoded second);
    void requestNext();
    void received(Decoded next);
    void stopForError(std::string message);
    void takeAudio(std::vector<AudioChunk> chunks);
    void feedAudio();
    void schedule();
    void advance(unsigned generation);
    void changed();

    std::shared_ptr<Decoder> decoder_;  // the reader, used on background blocks only
    unsigned stream_ = 0;               // the reader's opening whose results are awaited
    bool loading_ = false;
    bool playWhenLoaded_ = false;
    bool decoding_ = false;  // the picture after the current one is being decoded
    bool atLast_ = false;    // the current picture is the movie's last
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

// Movie playback in virtual time, and the player screen showing its picture.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/av/AudioSource.h"
#include "platform/av/Player.h"
#include "platform/av/detail/MovieCodec.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"

namespace av {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFrames = 10;  // 10 pictures per second, one second in all

// Picture i is a flat grey of 20 * i + 30, so the picture shown tells its number.
fs::path writeMovie(const fs::path& file, bool sound = false, const std::string& container = "mp4",
                    bool indexFirst = false) {
    foundation::Error error;
    auto writer = detail::MovieWriter::open(
        file, {.container = container, .width = 64, .height = 48, .fastStart = indexFirst, .audio = sound}, &error);
    EXPECT_TRUE(writer) << error.localizedDescription();
    for (int i = 0; writer && i < kFrames; ++i) {
        Frame f;
        f.width = 64;
        f.height = 48;
        f.bgra.assign(64 * 48 * 4, static_cast<std::uint8_t>(20 * i + 30));
        for (size_t p = 3; p < f.bgra.size(); p += 4) f.bgra[p] = 255;
        EXPECT_TRUE(writer->write(f, i * 100'000, &error));
    }
    if (writer && sound) {  // one second of silence beside the pictures
        const std::vector<float> silence(kAudioSampleRate, 0.0f);
        EXPECT_TRUE(writer->writeAudio(silence.data(), silence.size(), &error));
    }
    if (writer) {
        EXPECT_FALSE(writer->finish());
    }
    return file;
}

int pictureNumber(const ui::Image& image) {
    const int grey = static_cast<int>(image.pixel(image.pixelWidth() / 2, image.pixelHeight() / 2) & 0xFF);
    return static_cast<int>(std::lround((grey - 30) / 20.0));
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv-player-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Opens the movie and waits until its first picture (or its error) is there.
    std::shared_ptr<Player> openLoaded(const std::string& path, AudioOutputMaker audio = openSystemAudioOutput) {
        auto player = Player::open(path, std::move(audio));
        EXPECT_TRUE(loop_.runUntil([&] { return !player->isLoading(); }));
        return player;
    }
    dispatch::TestRunLoop loop_;
    fs::path dir_;
};

TEST_F(PlayerTest, AMoviePlaysAtItsPacePausesAndEnds) {
    auto player = openLoaded(writeMovie(dir_ / "movie.mp4").string());
    ASSERT_FALSE(player->failed()) << player->errorMessage();
    int changes = 0;
    player->onChange = [&] { ++changes; };
    EXPECT_EQ(pictureNumber(player->currentFrame()), 0) << "the first picture before playing";
    player->play();
    loop_.advance(250ms);
    EXPECT_EQ(pictureNumber(player->currentFrame()), 2);
    EXPECT_NEAR(player->currentTime(), 0.2, 1e-3);
    player->pause();
    loop_.advance(2s);
    EXPECT_EQ(pictureNumber(player->currentFrame()), 2) << "paused, the picture stays";
    EXPECT_FALSE(player->isPlaying());
    player->play();
    loop_.advance(650ms);
    EXPECT_EQ(pictureNumber(player->currentFrame()), 8);
    loop_.advance(1s);
    EXPECT_TRUE(player->isAtEnd());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(pictureNumber(player->currentFrame()), kFrames - 1) << "the end keeps the last picture";
    EXPECT_EQ(player->framesShown(), kFrames);
    EXPECT_GT(changes, kFrames);
    // Playing again starts over, from the file opened anew.
    player->play();
    EXPECT_TRUE(player->isPlaying());
    ASSERT_TRUE(loop_.runUntil([&] { return !player->isLoading(); }));
    EXPECT_EQ(pictureNumber(player->currentFrame()), 0);
    EXPECT_TRUE(player->isPlaying());
    loop_.advance(2s);
    EXPECT_TRUE(player->isAtEnd());
    EXPECT_EQ(player->framesShown(), 2 * kFrames);
}

// What an output was handed, with the movie time of the picture shown then.
struct AudioRecord {
    struct Write {
        std::int64_t chunkMicros, chunkEnd, shownMicros;
    };
    std::vector<Write> writes;
    std::size_t samples = 0;
    int stops = 0;
    const Player* player = nullptr;
};

struct RecordingOutput : AudioOutput {
    explicit RecordingOutput(std::shared_ptr<AudioRecord> r) : record(std::move(r)) {}
    void write(AudioChunk c) override {
        const auto shown = static_cast<std::int64_t>(std::llround(record->player->currentTime() * 1e6));
        record->writes.push_back({c.micros, c.micros + c.durationMicros(), shown});
        record->samples += c.samples.size() / static_cast<std::size_t>(c.channels);
    }
    void stop() override { ++record->stops; }
    std::shared_ptr<AudioRecord> record;
};

TEST_F(PlayerTest, TheSoundGoesToTheOutputInStepWithThePictures) {
    auto output = std::make_shared<AudioRecord>();
    int rate = 0, channels = 0;
    auto player = openLoaded(writeMovie(dir_ / "sound.mp4", true).string(), [&](int r, int c) {
        rate = r;
        channels = c;
        return std::make_unique<RecordingOutput>(output);
    });
    ASSERT_FALSE(player->failed()) << player->errorMessage();
    output->player = player.get();
    EXPECT_TRUE(output->writes.empty()) << "nothing sounds before playing";

    player->play();
    for (int step = 0; step < 4; ++step) {
        // The sound of the picture shown is handed over, and nothing much past the lead.
        ASSERT_FALSE(output->writes.empty());
        const std::int64_t shown = static_cast<std::int64_t>(std::llround(player->currentTime() * 1e6));
        EXPECT_GE(output->writes.back().chunkEnd, shown);
        for (const auto& w : output->writes) EXPECT_LE(w.chunkMicros, w.shownMicros + Player::kAudioLeadMicros);
        loop_.advance(100ms);
    }
    player->pause();
    EXPECT_EQ(output->stops, 1) << "a pause silences what is queued";
    const std::size_t writtenWhenPaused = output->writes.size();
    loop_.advance(2s);
    EXPECT_EQ(output->writes.size(), writtenWhenPaused);
    player->play();
    loop_.advance(2s);
    ASSERT_TRUE(player->isAtEnd());
    // Every chunk once, in order, and the whole track in all: the writer's silence runs up to the
    // last picture's time (0.9 s) and on to the end of its AAC frame.
    for (std::size_t i = 1; i < output->writes.size(); ++i)
        EXPECT_GT(output->writes[i].chunkMicros, output->writes[i - 1].chunkMicros);
    EXPECT_GE(output->samples, 39'690u);
    EXPECT_LE(output->samples, 44'100u);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 1);

    // A movie without sound never asks for an output; one without an output plays silent.
    bool asked = false;
    auto silent = openLoaded(writeMovie(dir_ / "silent.mp4").string(), [&](int, int) {
        asked = true;
        return std::unique_ptr<AudioOutput>();
    });
    silent->play();
    loop_.advance(2s);
    EXPECT_TRUE(silent->isAtEnd());
    EXPECT_FALSE(asked);
    auto mute = openLoaded((dir_ / "sound.mp4").string(), [](int, int) { return std::unique_ptr<AudioOutput>(); });
    mute->play();
    loop_.advance(2s);
    EXPECT_TRUE(mute->isAtEnd());
    EXPECT_EQ(mute->framesShown(), kFrames);
}

TEST_F(PlayerTest, AFileThatIsNoMovieFails) {
    std::ofstream(dir_ / "broken.mp4") << "not a movie at all";
    for (const auto& path : {(dir_ / "broken.mp4").string(), (dir_ / "missing.mp4").string()}) {
        SCOPED_TRACE(path);
        auto player = openLoaded(path);
        EXPECT_TRUE(player->failed());
        EXPECT_FALSE(player->errorMessage().empty());
        player->play();
        EXPECT_FALSE(player->isPlaying());
        EXPECT_TRUE(player->currentFrame().isNull());
    }
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void writeAll(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

TEST_F(PlayerTest, OnlyMovieContainersWithinThePictureLimitOpen) {
    // One flat picture just over 4096 x 4096: a small file that would decode to 67 MB a picture.
    {
        foundation::Error error;
        constexpr int kWidth = 4104, kHeight = 4096;
        auto writer = detail::MovieWriter::open(dir_ / "huge.mp4",
                                                {.container = "mp4", .width = kWidth, .height = kHeight}, &error);
        ASSERT_TRUE(writer) << error.localizedDescription();
        Frame f;
        f.width = kWidth;
        f.height = kHeight;
        f.bgra.assign(static_cast<std::size_t>(kWidth) * kHeight * 4, 90);
        ASSERT_TRUE(writer->write(f, 0, &error)) << error.localizedDescription();
        ASSERT_FALSE(writer->finish());
    }
    // A movie in another container, and a playlist that points elsewhere.
    writeMovie(dir_ / "other.mkv", false, "matroska");
    writeAll(dir_ / "list.mp4",
             "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + writeMovie(dir_ / "fine.mp4").string() + "\n");
    for (const char* name : {"huge.mp4", "other.mkv", "list.mp4"}) {
        SCOPED_TRACE(name);
        auto player = openLoaded((dir_ / name).string());
        EXPECT_TRUE(player->failed());
        EXPECT_FALSE(player->errorMessage().empty());
        EXPECT_TRUE(player->currentFrame().isNull());
    }
    EXPECT_FALSE(openLoaded(writeMovie(dir_ / "fine.mov", false, "mov").string())->failed());
}

TEST_F(PlayerTest, AReadErrorInTheMiddleIsShownAsAnErrorNotAsTheEnd) {
    // The index first, then the pictures, of which the second half is gone.
    const auto file = writeMovie(dir_ / "cut.mp4", false, "mp4", true);
    std::string bytes = readAll(file);
    const auto mdat = bytes.find("mdat");
    ASSERT_NE(mdat, std::string::npos);
    ASSERT_LT(bytes.find("moov"), mdat) << "the index comes first";
    writeAll(file, bytes.substr(0, mdat + (bytes.size() - mdat) / 2));
    auto player = openLoaded(file.string());
    ASSERT_FALSE(player->failed()) << player->errorMessage();
    player->play();
    loop_.advance(2s);
    EXPECT_TRUE(player->failed());
    EXPECT_FALSE(player->isAtEnd());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_FALSE(player->errorMessage().empty());
}

// Hands a movie's bytes to a named pipe once released (at the latest after 10 s), so the file's
// opening waits for the test. Its write end opens once the reader's has (the few kilobytes fit
// in the pipe's buffer); a reader that never comes is stood in for at the end.
class PipeFeeder {
public:
    PipeFeeder(const fs::path& pipe, std::string bytes) : pipe_(pipe) {
        EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
        thread_ = std::thread([this, bytes = std::move(bytes)] {
            timedOut_ = released_.get_future().wait_for(10s) == std::future_status::timeout;
            const int fd = ::open(pipe_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            for (std::size_t at = 0; at < bytes.size();) {
                const auto n = ::write(fd, bytes.data() + at, bytes.size() - at);
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    ~PipeFeeder() {
        release();
        const int standIn = ::open(pipe_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        join();
        if (standIn >= 0) ::close(standIn);
    }
    void release() {
        if (!std::exchange(releasedOnce_, true)) released_.set_value();
    }
    // Waits until the bytes are in; true when they went in on release, not after the time-out.
    bool join() {
        release();
        if (thread_.joinable()) thread_.join();
        return !timedOut_;
    }

private:
    fs::path pipe_;
    std::promise<void> released_;
    bool releasedOnce_ = false;
    std::atomic<bool> timedOut_{false};
    std::thread thread_;
};

TEST_F(PlayerTest, TheFileOpensInTheBackgroundWhileTheMainThreadRuns) {
    const auto bytes = readAll(writeMovie(dir_ / "source.mp4", false, "mp4", true));
    ASSERT_LT(bytes.size(), 32'000u);
    const auto pipe = dir_ / "slow.mp4";
    PipeFeeder feeder(pipe, bytes);
    auto player = Player::open(pipe.string());
    int changes = 0;
    player->onChange = [&] { ++changes; };
    player->play();
    // The opening waits for the file's first byte; the main queue runs all the same.
    bool ran = false;
    dispatch::mainQueue()->async([&] { ran = true; });
    ASSERT_TRUE(loop_.runUntil([&] { return ran; }));
    EXPECT_TRUE(player->isLoading());
    EXPECT_TRUE(player->isPlaying()) << "asked to play: it plays once loaded";
    EXPECT_FALSE(player->failed());
    EXPECT_TRUE(player->currentFrame().isNull());
    const int changesWhileLoading = changes;

    feeder.release();
    ASSERT_TRUE(loop_.runUntil([&] { return !player->isLoading(); }));
    ASSERT_FALSE(player->failed()) << player->errorMessage();
    EXPECT_GT(changes, changesWhileLoading);
    EXPECT_EQ(pictureNumber(player->currentFrame()), 0);
    loop_.advance(2s);
    EXPECT_TRUE(player->isAtEnd());
    EXPECT_EQ(player->framesShown(), kFrames);
    EXPECT_TRUE(feeder.join()) << "the file came in only after the time-out: its opening held up the main thread";
}

// The player screen over a window: the picture while playing, the error for a broken file.
TEST_F(PlayerTest, ThePlayerScreenShowsThePictureOrTheError) {
    auto window = std::make_shared<ui::Window>(ui::DeviceProfile::phone8());
    auto root = std::make_shared<ui::ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    const std::string url = "file://" + writeMovie(dir_ / "shown.mp4").string();
    auto screen = std::make_shared<ui::VideoPlayerController>(url, Player::open(url));
    root->presentViewController(screen, false);
    loop_.advance(350ms);
    EXPECT_TRUE(screen->isPlaying());
    EXPECT_FALSE(screen->showsError());
    const ui::Image shot = window->snapshot(1);
    const auto out = fs::path(QV_BINARY_DIR) / "screenshots" / "av";
    fs::create_directories(out);
    EXPECT_TRUE(shot.writePng(out / "player-frame.png"));
    // Picture 3 fills the width, centred, on black.
    const std::uint32_t middle = shot.pixel(shot.pixelWidth() / 2, shot.pixelHeight() / 2);
    EXPECT_NEAR(static_cast<int>(middle & 0xFF), 90, 6);
    EXPECT_EQ(shot.pixel(shot.pixelWidth() / 2, 5) & 0xFFFFFF, 0u) << "black above the picture";
    screen->togglePlayback();
    EXPECT_FALSE(screen->isPlaying());

    root->dismissViewController(false);
    std::ofstream(dir_ / "broken.mp4") << "nothing";
    auto broken = std::make_shared<ui::VideoPlayerController>("x", Player::open((dir_ / "broken.mp4").string()));
    root->presentViewController(broken, false);
    loop_.runUntilIdle();
    EXPECT_TRUE(broken->showsError());
    EXPECT_TRUE(window->snapshot(1).writePng(out / "player-error.png"));
}

}  // namespace
}  // namespace av

// Movie playback in virtual time, and the player screen showing its picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/av/Player.h"
#include "platform/av/detail/MovieCodec.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/tests/UiTestEnvironment.h"

namespace av {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFrames = 10;  // 10 pictures per second, one second in all

// Picture i is a flat grey of 20 * i + 30, so the picture shown tells its number.
fs::path writeMovie(const fs::path& file) {
    foundation::Error error;
    auto writer = detail::MovieWriter::open(file, {.container = "mp4", .width = 64, .height = 48}, &error);
    EXPECT_TRUE(writer) << error.localizedDescription();
    for (int i = 0; writer && i < kFrames; ++i) {
        Frame f;
        f.width = 64;
        f.height = 48;
        f.bgra.assign(64 * 48 * 4, static_cast<std::uint8_t>(20 * i + 30));
        for (size_t p = 3; p < f.bgra.size(); p += 4) f.bgra[p] = 255;
        EXPECT_TRUE(writer->write(f, i * 100'000, &error));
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
    dispatch::TestRunLoop loop_;
    fs::path dir_;
};

TEST_F(PlayerTest, AMoviePlaysAtItsPacePausesAndEnds) {
    auto player = Player::open(writeMovie(dir_ / "movie.mp4").string());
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
    // Playing again starts over.
    player->play();
    EXPECT_EQ(pictureNumber(player->currentFrame()), 0);
    EXPECT_TRUE(player->isPlaying());
}

TEST_F(PlayerTest, AFileThatIsNoMovieFails) {
    std::ofstream(dir_ / "broken.mp4") << "not a movie at all";
    for (const auto& path : {(dir_ / "broken.mp4").string(), (dir_ / "missing.mp4").string()}) {
        SCOPED_TRACE(path);
        auto player = Player::open(path);
        EXPECT_TRUE(player->failed());
        EXPECT_FALSE(player->errorMessage().empty());
        player->play();
        EXPECT_FALSE(player->isPlaying());
        EXPECT_TRUE(player->currentFrame().isNull());
    }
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

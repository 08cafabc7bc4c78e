// Single pictures out of movie files: the picture at a time for the recorder's H.264 and for
// MPEG-4 part 2, and the movies that give none.
#include "platform/av/MovieFrameGrabber.h"
#include "platform/av/detail/MovieCodec.h"
#include "platform/av/testing/MovieFixtures.h"
#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include <unistd.h>

namespace av {
namespace {

namespace fs = std::filesystem;

// The directory carries the process id, so test processes running side by side don't share files.
// Within one process TearDown removes it, so the next test starts empty under the same name.
class MovieFrameGrabberTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qv-grabber-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // A failed write is recorded with its reason, but the path comes back either way: gtest's
    // ASSERT macros need a function returning void, so EXPECT is used.
    fs::path movie(const std::string& name, const avtest::MovieShape& shape) {
        const auto file = dir_ / name;
        std::string why;
        EXPECT_TRUE(avtest::writeMovie(file, shape, &why)) << why;
        return file;
    }
    fs::path dir_;
};

// Reads one pixel from tightly packed rows of four bytes and hands its blue and red bytes to
// pictureIndexOf. In a frame 64 wide, (32, 24) starts at byte (24 * 64 + 32) * 4 = 6272.
int pictureIndex(const Frame& f, int x, int y) {
    const std::uint8_t* p = f.bgra.data() + (static_cast<std::size_t>(y) * f.width + x) * 4;
    return avtest::pictureIndexOf(p[0], p[2]);
}

TEST_F(MovieFrameGrabberTest, ThePictureAtATimeComesFromTheStreamsTimeStamps) {
    struct Case {
        const char* name;
        avtest::MovieShape shape;
        double seconds;
        int picture;
    };
    // Picture n starts at n / framesPerSecond, so 2.0 s at 10 a second is picture 20 and 1.0 s at
    // 25 a second is picture 25. At 1.45 s, between picture 14 (1.4 s) and picture 15 (1.5 s), the
    // later one is expected.
    const Case cases[] = {
        {"h264.mp4", {.frames = 30, .framesPerSecond = 10}, 2.0, 20},
        {"h264-start.mp4", {.frames = 30, .framesPerSecond = 10}, 0.0, 0},
        {"h264-between.mov", {.frames = 30, .framesPerSecond = 10, .container = "mov"}, 1.45, 15},
        // MPEG-4 part 2 past its 16th picture, where a reader that counts positions instead of
        // reading time stamps went wrong.
        {"mpeg4.mp4", {.frames = 30, .framesPerSecond = 10, .h264 = false}, 2.0, 20},
        {"mpeg4-25.mp4", {.frames = 30, .framesPerSecond = 25, .h264 = false}, 1.0, 25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        foundation::Error error;
        const auto frame = MovieFrameGrabber::frameAt(movie(c.name, c.shape), c.seconds, &error);
        ASSERT_TRUE(frame) << error.localizedDescription();
        EXPECT_EQ(frame->width, 64);
        EXPECT_EQ(frame->height, 48);
        EXPECT_EQ(pictureIndex(*frame, 32, 24), c.picture);
    }
}

TEST_F(MovieFrameGrabberTest, MoviesWithoutAPictureAtTheTimeGiveNoneWithTheReason) {
    const auto shortMovie = movie("short.mp4", {.frames = 10});  // one second
    const auto whole = movie("whole.mp4", {.frames = 30});
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The unnamed streams are destroyed at the end of their statements, which flushes and closes
    // the files before frameAt opens them.
    std::ofstream(dir_ / "cut.mp4", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    std::ofstream(dir_ / "text.mp4") << "not a movie";
    movie("other.mkv", {.frames = 30, .container = "matroska"});
    // One flat picture just over 4096 x 4096: a small file that would decode to 67 MB.
    movie("huge.mp4", {.frames = 1, .width = 4104, .height = 4096, .h264 = false});
    struct Case {
        fs::path file;
        double seconds;
        const char* says;
    };
    const Case cases[] = {
        {shortMovie, 2.0, "ends before 2 s"},
        {whole, -1.0, "No picture at -1 s"},
        {dir_ / "cut.mp4", 2.0, ""},
        {dir_ / "text.mp4", 2.0, ""},
        {dir_ / "other.mkv", 2.0, ""},
        {dir_ / "huge.mp4", 0.0, "too large"},  // its size known only by decoding
        {dir_ / "missing.mp4", 2.0, "No movie file"},
        {dir_, 2.0, "No movie file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " at " + std::to_string(c.seconds));
        foundation::Error error;
        EXPECT_FALSE(MovieFrameGrabber::frameAt(c.file, c.seconds, &error));
        EXPECT_FALSE(error.localizedDescription().empty());
        EXPECT_NE(error.localizedDescription().find(c.says), std::string::npos) << error.localizedDescription();
    }
}

TEST_F(MovieFrameGrabberTest, APictureIsTurnedUprightAsTheTracksRotationSays) {
    // A movie whose top-left quarter is marked, given a rotation by the ffmpeg tool.
    const auto plain = dir_ / "plain.mp4";
    {
        foundation::Error error;
        // The writer lives in this block only, so it is finished and gone before the ffmpeg tool
        // reads the file.
        auto writer = detail::MovieWriter::open(plain, {.width = 64, .height = 48, .frameRate = 10}, &error);
        ASSERT_TRUE(writer) << error.localizedDescription();
        Frame f;
        f.width = 64;
        f.height = 48;
        f.bgra.assign(64 * 48 * 4, 40);
        // Blue, green and red of the top-left 32 x 24 pixels become 230 against 40 elsewhere; the
        // count of 3 leaves the fourth byte, alpha, alone.
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 32; ++x) std::fill_n(f.bgra.begin() + (y * 64 + x) * 4, 3, std::uint8_t{230});
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(writer->write(f, i * 100'000, &error));
        ASSERT_FALSE(writer->finish());
    }
    const auto turned = dir_ / "turned.mp4";
    const auto upright = dir_ / "upright.png";
    // The first call copies the coded pictures unchanged and adds only the rotation; the second
    // decodes one picture to a PNG. With && the status is non-zero when either fails, and the test
    // is then skipped.
    const std::string command = "ffmpeg -nostdin -v error -y -i '" + plain.string() +
                                "' -c copy -metadata:s:v:0 rotate=90 '" + turned.string() +
                                "' && ffmpeg -nostdin -v error -y -i '" + turned.string() + "' -frames:v 1 '" +
                                upright.string() + "'";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "no ffmpeg tool to set a rotation";
    // The ffmpeg tool's own picture, turned as the track says, is the reference.
    const auto reference = ui::Image::fromFile(upright);
    ASSERT_FALSE(reference.isNull());
    // A width of 48, the height before turning, shows that the tool applied the rotation. Without
    // this check an ignored tag would leave an unturned reference.
    ASSERT_EQ(reference.pixelWidth(), 48);
    const auto frame = MovieFrameGrabber::frameAt(turned, 0.0);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 48);
    ASSERT_EQ(frame->height, 64);
    // These are the centres of the four quarters of the 48 x 64 result, away from the edges that
    // compression blurs. The marked quarter differs from the others by 190, so a tolerance of 30
    // allows coding loss but not a wrong turn.
    for (const auto& [x, y] : {std::pair{12, 16}, {36, 16}, {12, 48}, {36, 48}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        const int ours = frame->bgra[(static_cast<std::size_t>(y) * 48 + x) * 4];
        const int theirs = static_cast<int>(reference.pixel(x, y) & 0xff);
        EXPECT_NEAR(ours, theirs, 30);
    }
}

}  // namespace
}  // namespace av

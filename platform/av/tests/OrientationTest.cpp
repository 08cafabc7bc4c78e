// One asymmetric picture through every kind of frame source to every output, by both of the
// connection orientations the screens use: upright sources (a photo, a folder, a video file) come
// out as they are; a phone sensor's frames come out as the phone is held.
#include <gtest/gtest.h>

#include "platform/av/AudioSource.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/FrameSource.h"
#include "platform/av/MovieFileOutput.h"
#include "platform/av/StillImageOutput.h"
#include "platform/av/VideoDataOutput.h"
#include "platform/av/VideoPreviewLayer.h"
#include "platform/av/detail/FrameOps.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Image.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <unistd.h>
#include <filesystem>
#include <functional>

namespace av {
namespace {

namespace fs = std::filesystem;

// 64 x 32: red top-left quarter, blue bottom-right quarter, grey elsewhere.
cv::Mat picture() {
    // Red and blue sit in opposite corners, so each of the four quarter turns gives a different
    // picture; a half turn swaps the two. OpenCV takes rows before columns and colours as blue,
    // green, red, so (0, 0, 255) is red.
    cv::Mat m(32, 64, CV_8UC3, cv::Scalar(128, 128, 128));
    m(cv::Rect(0, 0, 32, 16)).setTo(cv::Scalar(0, 0, 255));
    m(cv::Rect(32, 16, 32, 16)).setTo(cv::Scalar(255, 0, 0));
    return m;
}

// How many clockwise quarter turns of the picture `shown` (BGR) is; -1 when it is none of them.
int turnsOfPicture(const cv::Mat& shown) {
    const cv::Mat p = picture();
    for (int turns = 0; turns < 4; ++turns) {
        cv::Mat expected;
        if (turns == 0)
            expected = p;
        else
            cv::rotate(p, expected,
                       turns == 1   ? cv::ROTATE_90_CLOCKWISE
                       : turns == 2 ? cv::ROTATE_180
                                    : cv::ROTATE_90_COUNTERCLOCKWISE);
        // Odd turns are 32 x 64 and even ones 64 x 32, so the size rules out two of the four and
        // the colours decide between the rest.
        if (expected.size() != shown.size()) continue;
        bool same = true;
        // Quarter centres: clear of the blocks' edges, where compression blurs.
        for (const auto& at : {cv::Point2f(0.25f, 0.25f), cv::Point2f(0.75f, 0.25f), cv::Point2f(0.25f, 0.75f),
                               cv::Point2f(0.75f, 0.75f)}) {
            const cv::Point q(static_cast<int>(at.x * shown.cols), static_cast<int>(at.y * shown.rows));
            const cv::Vec3b a = shown.at<cv::Vec3b>(q), b = expected.at<cv::Vec3b>(q);
            // Any two of the three colours differ by at least 127 in some channel, so a limit of
            // 60 allows for compression without taking one colour for another.
            for (int c = 0; c < 3; ++c) same = same && std::abs(int(a[c]) - int(b[c])) < 60;
        }
        if (same) return turns;
    }
    return -1;
}

// The inner Mat only wraps the frame's bytes, taken as packed rows, and cvtColor just reads them,
// so the const_cast changes nothing in the frame. The result owns its pixels and may outlive the
// frame.
cv::Mat bgrOf(const Frame& f) {
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(f.height, f.width, CV_8UC4, const_cast<std::uint8_t*>(f.bgra.data())), bgr,
                 cv::COLOR_BGRA2BGR);
    return bgr;
}

struct Collected final : VideoDataOutputDelegate {
    FramePtr frame;
    void captureOutputDidOutputFrame(VideoDataOutput&, const FramePtr& f, const CaptureConnection&) override {
        frame = f;
    }
};

struct Finished final : CaptureFileOutputRecordingDelegate {
    bool finished = false;
    std::optional<foundation::Error> error;
    void captureOutputDidFinishRecording(MovieFileOutput&, const fs::path&,
                                         const std::optional<foundation::Error>& e) override {
        error = e;
        finished = true;
    }
};

class Orientation : public testing::Test {
protected:
    void SetUp() override {
        CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        dir = fs::temp_directory_path() / ("qv-orientation-" + std::to_string(::getpid()));
        // A directory left by an earlier process with the same id is cleared first, so no old clip
        // or take is read.
        fs::remove_all(dir);
        fs::create_directories(dir / "folder");
        cv::imwrite((dir / "photo.png").string(), picture());
        cv::imwrite((dir / "folder" / "a.png").string(), picture());
        // The clip is Motion JPEG and so lossy, which the tolerance in turnsOfPicture absorbs; the
        // PNG files are exact. The writer closes the file when SetUp returns.
        cv::VideoWriter writer((dir / "clip.avi").string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10,
                               cv::Size(64, 32));
        for (int i = 0; writer.isOpened() && i < 3; ++i) writer.write(picture());
    }
    void TearDown() override { fs::remove_all(dir); }

    // What each output gives for `source` through a connection of `orientation`, as quarter turns
    // of the picture: preview, video data, still photo, movie.
    std::vector<int> throughEveryOutput(const std::function<std::unique_ptr<FrameSource>()>& source,
                                        VideoOrientation orientation) {
        // The device gets a copy of the factory instead of a ready source, so each session can
        // open one of its own.
        auto camera = CaptureDevice::camera("back", "Back", DevicePosition::Back,
                                            [source](foundation::Error*) { return source(); });
        auto session = CaptureSession::create();
        session->addInput(CaptureDeviceInput::create(camera));
        session->addInput(CaptureDeviceInput::create(CaptureDevice::microphone(
            "mic", "Microphone", [](foundation::Error*) { return makeToneAudioSource(440, 0.3); })));
        const auto preview = VideoPreviewLayer::create(session);
        preview->connection()->setVideoOrientation(orientation);
        auto data = VideoDataOutput::create();
        auto collected = std::make_shared<Collected>();
        data->setSampleBufferDelegate(collected, dispatch::mainQueue());
        auto still = StillImageOutput::create();
        auto movie = MovieFileOutput::create();
        for (const std::shared_ptr<CaptureOutput>& o :
             std::initializer_list<std::shared_ptr<CaptureOutput>>{data, still, movie}) {
            session->addOutput(o);
            // This is set before startRunning, so no frame passes through the connection at
            // another orientation.
            o->connectionWithMediaType(MediaType::Video)->setVideoOrientation(orientation);
        }
        session->startRunning();
        auto recorded = std::make_shared<Finished>();
        const fs::path file = dir / "take.mov";
        // Recording starts before the first pumpFrame so that the pumped frames can reach the
        // file. Each round then moves the loop on by 33,333 microseconds, about 30 frames a
        // second.
        movie->startRecordingToOutputFileURL(file, recorded);
        for (int i = 0; i < 3; ++i) {
            session->pumpFrame();
            loop.advance(std::chrono::microseconds(33'333));
        }
        movie->stopRecording();
        // The file is read back below, so it has to be complete before this method goes on.
        movie->waitUntilFinished();
        std::vector<std::uint8_t> jpeg;
        bool shot = false;
        still->captureStillImageAsynchronously(still->connectionWithMediaType(MediaType::Video),
                                               [&](std::vector<std::uint8_t> bytes, auto) {
                                                   // The result is handed over on the main queue, with
                                                   // the bytes copied because the handler's own
                                                   // parameter ends with the call. The picture is
                                                   // stored before shot is set, so the wait below
                                                   // doesn't see the flag without the data.
                                                   dispatch::mainQueue()->async([&, bytes] {
                                                       jpeg = bytes;
                                                       shot = true;
                                                   });
                                               });
        EXPECT_TRUE(loop.waitUntil([&] { return shot && collected->frame && preview->framesShown() > 0; }));
        session->stopRunning();

        std::vector<int> turns;
        const ui::Image& shown = preview->contents();
        const auto bytes = shown.bgraBytes();
        Frame previewed;
        previewed.width = shown.pixelWidth();
        previewed.height = shown.pixelHeight();
        previewed.bgra = bytes;
        // The order of the entries is the one that the failure messages list. An output that gave
        // nothing adds -1, so the vector still has four entries and the position tells which
        // output failed.
        turns.push_back(previewed.empty() ? -1 : turnsOfPicture(bgrOf(previewed)));
        turns.push_back(collected->frame ? turnsOfPicture(bgrOf(*collected->frame)) : -1);
        turns.push_back(jpeg.empty() ? -1 : turnsOfPicture(cv::imdecode(jpeg, cv::IMREAD_COLOR)));
        cv::Mat first;
        cv::VideoCapture reader(file.string(), cv::CAP_FFMPEG);
        EXPECT_TRUE(recorded->finished && !recorded->error);
        turns.push_back(reader.read(first) ? turnsOfPicture(first) : -1);
        return turns;
    }

    dispatch::TestRunLoop loop;
    fs::path dir;
};

TEST_F(Orientation, EverySourceKindReachesEveryOutputAsItStands) {
    Frame sensor;  // a phone held upright sees the picture; its sensor gives it a quarter turn back
    {
        cv::Mat bgra;
        cv::cvtColor(picture(), bgra, cv::COLOR_BGR2BGRA);
        Frame upright;
        upright.width = bgra.cols;
        upright.height = bgra.rows;
        // The conversion allocates bgra as one block without gaps, so datastart to dataend spans
        // exactly 64 * 32 * 4 = 8192 bytes, copied into the frame.
        upright.bgra.assign(bgra.datastart, bgra.dataend);
        // One clockwise quarter turn undoes this one, and portrait connections have to apply it,
        // hence 0 in the table. Landscape right has to leave the sensor's pixels as they are: one
        // turn counterclockwise equals three clockwise, hence 3.
        sensor = detail::turned(upright, detail::Turn::CounterClockwise);
    }
    struct Case {
        const char* kind;
        std::function<std::unique_ptr<FrameSource>()> source;
        int portrait;        // turns seen through portrait connections
        int landscapeRight;  // and through landscape-right ones
    };
    const Case cases[] = {
        {"photo", [&] { return makeFrameSource("still:" + (dir / "photo.png").string()); }, 0, 0},
        {"folder", [&] { return makeFrameSource("folder:" + (dir / "folder").string()); }, 0, 0},
        {"video file", [&] { return makeFrameSource("video:" + (dir / "clip.avi").string()); }, 0, 0},
        {"phone sensor", [&] { return makeStillFrameSource(sensor); }, 0, 3},
    };
    for (const auto& c : cases) {
        // Opens each source once on its own, so a source that can't be made is told apart from a
        // wrong turn.
        ASSERT_TRUE(c.source()) << c.kind;
        EXPECT_EQ(throughEveryOutput(c.source, VideoOrientation::Portrait), std::vector<int>(4, c.portrait))
            << c.kind << " through portrait connections (preview, video data, still, movie)";
        EXPECT_EQ(throughEveryOutput(c.source, VideoOrientation::LandscapeRight), std::vector<int>(4, c.landscapeRight))
            << c.kind << " through landscape-right connections (preview, video data, still, movie)";
    }
    // Only the standing declared by the synthetic source's frames is checked here, not a trip
    // through the outputs.
    EXPECT_EQ(makeSyntheticDocumentSource()->nextFrame()->standing, PixelStanding::SensorLandscapeRight);
}

// Where a point of the camera's picture lands once turned, as orientedFrame turns the pixels.
TEST(OrientationPoints, TurnedPointsFollowTheTurnedPixels) {
    Frame f;
    f.width = 4;
    f.height = 2;
    f.bgra.assign(4 * 2 * 4, 0);
    // This is the one non-zero byte in the frame, at offset (1 * 4 + 3) * 4 = 28, so finding 255
    // after a turn identifies the pixel.
    f.bgra[(1 * 4 + 3) * 4] = 255;  // the pixel (3, 1), centre (3.5, 1.5)
    for (const auto orientation : {VideoOrientation::Portrait, VideoOrientation::PortraitUpsideDown,
                                   VideoOrientation::LandscapeLeft, VideoOrientation::LandscapeRight}) {
        const Frame o = orientedFrame(f, orientation);
        // The pixel's centre is turned, not its corner. One clockwise quarter turn takes (3.5,
        // 1.5) to (2 - 1.5, 3.5) = (0.5, 3.5), which truncates to pixel (0, 3) of the 2 x 4 frame;
        // the corner (3, 1) would land on (1, 3), the neighbour.
        const ui::Point p = turnedPoint({3.5, 1.5}, 4, 2, quarterTurns(f.standing, orientation));
        const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
        ASSERT_TRUE(x >= 0 && x < o.width && y >= 0 && y < o.height);
        EXPECT_EQ(o.bgra[(y * o.width + x) * 4], 255) << static_cast<int>(orientation);
    }
}

}  // namespace
}  // namespace av

/*
 * Makes frame sources from images, a clip, a photo or a description string, pulls frames with
 * nextFrame and checks their order, size and pixels. Files are written to a directory of the
 * test's own first, because the sources are opened on them. Frames come in the sensor's
 * orientation, so tests that compare upright pictures pass them through orientedFrame. The device
 * registry is checked last, with the same kind of description strings.
 */
#include <gtest/gtest.h>

#include "platform/av/CaptureOutput.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/av/FrameSource.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <opencv2/videoio.hpp>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>

namespace av {
namespace {

namespace fs = std::filesystem;

// Process id and test name together keep parallel runs and other tests out of the directory. It
// can be made only inside a running test, as there is no current test info elsewhere.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("qv-av-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// The extension in `name` picks the file format. cv::Mat takes rows before columns, so the height
// comes first.
fs::path writeImage(const fs::path& dir, const std::string& name, int w, int h, int value) {
    const fs::path p = dir / name;
    cv::imwrite(p.string(), cv::Mat(h, w, CV_8UC3, cv::Scalar(value, value, value)));
    return p;
}

// b.png is written before a.png, so the expected widths 6, 4, 6 show that names decide the order
// and not the time of writing. The text file is passed over.
TEST(FrameSource, FolderCyclesThroughItsImagesInNameOrder) {
    TempDir dir;
    writeImage(dir.path, "b.png", 4, 2, 200);
    writeImage(dir.path, "a.png", 6, 3, 100);
    std::ofstream(dir.path / "notes.txt") << "not an image";
    foundation::Error error;
    auto source = makeImageFolderSource(dir.path, &error);
    ASSERT_TRUE(source) << error.description();
    // As a portrait connection shows them: upright, each at its own size.
    const auto upright = [&] { return orientedFrame(*source->nextFrame(), VideoOrientation::Portrait); };
    // Braced initialisers are evaluated from left to right, so the three pulls land in the vector
    // in frame order.
    const std::vector<int> widths = {upright().width, upright().width, upright().width};
    EXPECT_EQ(widths, (std::vector<int>{6, 4, 6}));
    // The fourth pull is b.png again: 4 x 2 pixels of 4 bytes, 32 bytes in all, grey 200.
    const auto f = upright();
    ASSERT_EQ(f.bgra.size(), 4u * 2 * 4);
    EXPECT_EQ(f.bgra[0], 200);
    EXPECT_EQ(f.bgra[3], 255);  // opaque alpha added to a BGR file
}

// A small photo held far off leaves the picture's edges beyond it: they show a plain wall, not the
// photo's edge rows stretched into streaks.
TEST(FrameSource, APortraitBeyondItsPhotosEdgesShowsAPlainWall) {
    TempDir dir;
    cv::Mat photo(80, 60, CV_8UC3);
    // Random pixels make a stretched edge row or column show up as many colours, where the wall
    // gives one.
    cv::randu(photo, cv::Scalar::all(0), cv::Scalar::all(255));
    const fs::path file = dir.path / "small.png";
    cv::imwrite(file.string(), photo);
    PortraitOptions options;
    options.photo = file;
    options.faceX = 30, options.faceY = 40, options.faceWidth = 30;
    // The face is 30 wide in the photo and 60 in the picture, so everything is doubled: 60 x 80
    // becomes 120 x 160. The face centre (30, 40) is also the photo's centre, which puts the photo
    // in the middle.
    options.poses = {{.yaw = 0, .pitch = 0, .faceWidth = 60, .dx = 0, .dy = 0}};
    auto source = makePortraitSource(options);
    ASSERT_TRUE(source);
    const Frame shown = orientedFrame(*source->nextFrame(), VideoOrientation::Portrait);
    ASSERT_EQ(shown.width, 480);
    // The photo is 120 x 160 here, in the middle: the top rows and the left columns lie outside it.
    std::set<std::uint32_t> colours;
    // Packs blue, green and red into one number for the set and leaves alpha out.
    const auto pixel = [&](int x, int y) {
        const auto* p = shown.bgra.data() + (static_cast<std::size_t>(y) * shown.width + x) * 4;
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16;
    };
    for (int y = 0; y < 40; y += 3)
        for (int x = 0; x < shown.width; x += 7) colours.insert(pixel(x, y));
    for (int y = 0; y < shown.height; y += 11) colours.insert(pixel(2, y));
    EXPECT_EQ(colours.size(), 1U);
}

TEST(FrameSource, SpecsMakeTheirSourceOrAClearError) {
    TempDir dir;
    const auto png = writeImage(dir.path, "card.png", 8, 4, 50).string();
    std::ofstream(dir.path / "broken.png") << "garbage";
    struct Case {
        std::string description;
        bool ok;
    };
    // The refused rows cover unreadable files, an empty list, a seed that is not a number, an
    // unknown kind and an empty description. The v4l2 row counts on the host having no device 99.
    const Case cases[] = {
        {"still:" + png, true},
        {"files:" + png + "," + png, true},
        {"folder:" + dir.path.string(), false},  // broken.png is not an image
        {"still:" + (dir.path / "broken.png").string(), false},
        {"still:" + (dir.path / "missing.png").string(), false},
        {"files:", false},
        {"video:" + (dir.path / "missing.avi").string(), false},
        {"synthetic", true},
        {"synthetic:42", true},
        {"synthetic:x", false},
        {"v4l2:99", false},
        {"webcam", false},
        {"", false},
    };
    for (const auto& c : cases) {
        foundation::Error error;
        const auto source = makeFrameSource(c.description, &error);
        EXPECT_EQ(source != nullptr, c.ok) << c.description;
        if (!c.ok) {
            EXPECT_FALSE(error.localizedDescription().empty()) << c.description;
        }
    }
}

// Two sources with the same seed must give the same bytes. A length of 2 means the third pull is
// the first frame again; that check compares the frame handles, while the ones before it compare
// pixels.
TEST(FrameSource, SyntheticSceneIsReproducedFromItsSeed) {
    const SyntheticSceneOptions options{.seed = 7, .width = 160, .height = 90, .length = 2, .document = true};
    auto a = makeSyntheticDocumentSource(options);
    auto b = makeSyntheticDocumentSource(options);
    const auto a0 = a->nextFrame();
    EXPECT_EQ(a0->bgra, b->nextFrame()->bgra);
    EXPECT_EQ(a0->width, 160);
    EXPECT_NE(a->nextFrame()->bgra, a0->bgra);  // the second frame jitters
    EXPECT_EQ(a->nextFrame(), a0);              // then the sequence repeats
}

TEST(FrameSource, VideoFileIsReadAndRestartedAtItsEnd) {
    TempDir dir;
    const fs::path file = dir.path / "clip.avi";
    {
        // The inner block ends the writer's life and so closes the clip before the source opens
        // it.
        cv::VideoWriter writer(file.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(32, 16));
        if (!writer.isOpened()) {
            GTEST_SKIP() << "no MJPEG writer in this OpenCV";
        }
        for (int i = 0; i < 2; ++i) {
            writer.write(cv::Mat(16, 32, CV_8UC3, cv::Scalar(i * 100, 0, 0)));
        }
    }
    auto source = makeVideoFileSource(file);
    ASSERT_TRUE(source);
    // Five pulls from a two-frame clip pass its end twice, so one restart is not enough to
    // succeed.
    for (int i = 0; i < 5; ++i) {
        const auto f = source->nextFrame();
        ASSERT_TRUE(f) << i;
        EXPECT_EQ(f->width, 32);
    }
}

// A description that cannot be made adds no device, and a camera at the back does not stand in for
// one at the front. The microphone is listed under audio only after it was added.
TEST(DeviceRegistry, OffersOnlyWhatTheHostConfigured) {
    DeviceRegistry registry;
    EXPECT_EQ(registry.defaultDevice(MediaType::Video, DevicePosition::Back), nullptr);
    foundation::Error error;
    EXPECT_EQ(registry.addCamera(DevicePosition::Back, "nonsense", &error), nullptr);
    EXPECT_TRUE(registry.devices().empty());
    const auto back = registry.addCamera(DevicePosition::Back, "synthetic:3");
    ASSERT_TRUE(registry.addMicrophone("tone:440"));
    EXPECT_EQ(registry.defaultDevice(MediaType::Video, DevicePosition::Back), back);
    EXPECT_EQ(registry.defaultDevice(MediaType::Video, DevicePosition::Front), nullptr);
    EXPECT_EQ(registry.devicesWithMediaType(MediaType::Audio).size(), 1u);
}

}  // namespace
}  // namespace av

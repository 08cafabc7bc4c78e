// The face analyzer on real faces that Debian packages ship (scikit-image's astronaut and camera
// man, OpenCV's sample photos). Labels are boxes drawn by hand around each feature of the
// picture as the test prepares it (the photo scaled, then a 640 x 480 piece cut out).
#include "platform/av/CaptureOutput.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/av/FrameSource.h"
#include "platform/facescan/FaceAnalyzer.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>

namespace {

using facescan::FaceAnalyzer;
using facescan::FaceObservation;

const std::filesystem::path kSkimage = "/usr/lib/python3/dist-packages/skimage/data";
const std::filesystem::path kOpenCV = "/usr/share/doc/opencv-doc/examples/data";

av::Frame frameOf(const cv::Mat& bgr) {
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    av::Frame f;
    f.width = bgra.cols;
    f.height = bgra.rows;
    // Copying from datastart to dataend needs rows without gaps. cvtColor allocates bgra afresh,
    // so it holds exactly width * height * 4 bytes, whatever the layout of the input.
    f.bgra.assign(bgra.datastart, bgra.dataend);
    return f;
}

// The photo scaled by `scale`, then the 640 x 480 piece at (x, y).
cv::Mat piece(const std::filesystem::path& photo, double scale, int x, int y) {
    const cv::Mat image = cv::imread(photo.string(), cv::IMREAD_COLOR);
    if (image.empty()) return {};
    cv::Mat scaled;
    cv::resize(image, scaled, {}, scale, scale, cv::INTER_AREA);
    // The rectangle must lie inside the scaled photo, or OpenCV throws. clone() gives the piece
    // its own memory, so the large scaled photo can be freed.
    return scaled(cv::Rect(x, y, 640, 480)).clone();
}

// Two opposite corners, both inclusive, not a corner and a size.
struct Box {
    double x0, y0, x1, y1;
    bool holds(double x, double y) const { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }
};

// The mean of the points `from` to `to`, both included: 36 to 41 sums six points and divides by 6.
facescan::FacePoint centre(const FaceObservation& o, std::size_t from, std::size_t to) {
    facescan::FacePoint c;
    for (std::size_t i = from; i <= to; ++i) c.x += o.points[i].x, c.y += o.points[i].y;
    const double n = double(to - from + 1);
    return {c.x / n, c.y / n};
}

class FaceAnalysis : public testing::Test {
protected:
    void SetUp() override {
        // Missing packages skip the tests and do not fail them, as they say nothing about the
        // analyzer.
        if (!FaceAnalyzer::modelInstalled() || !std::filesystem::exists(kSkimage / "astronaut.png") ||
            !std::filesystem::exists(kOpenCV / "messi5.jpg"))
            GTEST_SKIP() << "libdlib-data, python3-skimage or opencv-doc is not installed (scripts/bootstrap.sh)";
        model_ = FaceAnalyzer::sharedModel();
        ASSERT_TRUE(model_);
    }
    // The model is shared read-only; each test builds its own analyzer, so no tracking state
    // passes from one to the next.
    std::shared_ptr<const facescan::FaceModel> model_;
};

}  // namespace

TEST_F(FaceAnalysis, LandmarksLandOnTheFeaturesOfRealFaces) {
    struct Case {
        const char* name;
        std::filesystem::path photo;
        double scale;
        // The boxes are in pixels of the cut piece, so a change of scale, x or y needs new boxes.
        // The astronaut's first eye box, x 232 to 280, is (150 + 232) / 2 = 191 to 215 in the
        // photo itself.
        int x, y;
        Box eyeOnTheLeft, eyeOnTheRight, noseTip, mouth;
    };
    const Case cases[] = {
        {"astronaut",
         kSkimage / "astronaut.png",
         2.0,
         150,
         0,
         {232, 188, 280, 218},
         {318, 190, 368, 224},
         {282, 232, 320, 272},
         {258, 270, 338, 312}},
        {"footballer",
         kOpenCV / "messi5.jpg",
         4.0,
         760,
         300,
         {182, 120, 220, 152},
         {228, 114, 264, 148},
         {214, 152, 252, 190},
         {200, 178, 248, 214}},
    };
    FaceAnalyzer analyzer(model_);
    for (const auto& c : cases) {
        const auto o = analyzer.analyze(frameOf(piece(c.photo, c.scale, c.x, c.y)));
        ASSERT_TRUE(o.found) << c.name;
        EXPECT_TRUE(o.detected) << c.name;
        // Averaging a feature's whole outline evens out the error of single points, so the boxes
        // can be tight.
        const auto a = centre(o, 36, 41), b = centre(o, 42, 47), m = centre(o, 48, 67);
        EXPECT_TRUE(c.eyeOnTheLeft.holds(a.x, a.y)) << c.name << " " << a.x << "," << a.y;
        EXPECT_TRUE(c.eyeOnTheRight.holds(b.x, b.y)) << c.name << " " << b.x << "," << b.y;
        EXPECT_TRUE(c.noseTip.holds(o.points[30].x, o.points[30].y)) << c.name;
        EXPECT_TRUE(c.mouth.holds(m.x, m.y)) << c.name << " " << m.x << "," << m.y;
        EXPECT_GT(o.score, 0.5) << c.name;
    }
}

TEST_F(FaceAnalysis, HeadPoseTellsAFaceThatLooksAheadFromOneTurnedAway) {
    FaceAnalyzer analyzer(model_);
    const auto ahead = analyzer.analyze(frameOf(piece(kSkimage / "astronaut.png", 2.0, 150, 0)));
    ASSERT_TRUE(ahead.found);
    // Absolute values keep the test independent of which direction counts as positive.
    EXPECT_LT(std::abs(ahead.yaw), 15);
    EXPECT_LT(std::abs(ahead.pitch), 15);
    // The four components must form a unit quaternion, or they would not describe a pure rotation.
    EXPECT_NEAR(ahead.qw * ahead.qw + ahead.qx * ahead.qx + ahead.qy * ahead.qy + ahead.qz * ahead.qz, 1.0, 1e-6);
    // The camera man looks sideways into his camera.
    const auto turned = analyzer.analyze(frameOf(piece(kSkimage / "camera.png", 2.5, 500, 105)));
    ASSERT_TRUE(turned.found);
    EXPECT_GT(std::abs(turned.yaw), 30);
}

TEST_F(FaceAnalysis, NoFaceIsNotTrackedAndOfTwoFacesTheLargerIsTaken) {
    FaceAnalyzer analyzer(model_);
    for (const char* name : {"baboon.jpg", "fruits.jpg", "building.jpg"}) {
        const cv::Mat image = cv::imread((kOpenCV / name).string(), cv::IMREAD_COLOR);
        ASSERT_FALSE(image.empty()) << name;
        EXPECT_FALSE(analyzer.analyze(frameOf(image)).found) << name;
    }
    // The astronaut large on the left, smaller and mirrored on the right.
    const cv::Mat photo = cv::imread((kSkimage / "astronaut.png").string(), cv::IMREAD_COLOR);
    cv::Mat two(480, 640, CV_8UC3, cv::Scalar(90, 90, 90)), big, small;
    cv::resize(photo(cv::Rect(120, 20, 220, 220)), big, {300, 300});
    cv::resize(photo(cv::Rect(120, 20, 220, 220)), small, {200, 200});
    cv::flip(small, small, 1);
    // The target rectangles have exactly the resized pictures' sizes, so copyTo writes into the
    // canvas. The large picture covers x 20 to 320 and the small one 400 to 600.
    big.copyTo(two(cv::Rect(20, 90, 300, 300)));
    small.copyTo(two(cv::Rect(400, 140, 200, 200)));
    const auto larger = analyzer.analyze(frameOf(two));
    ASSERT_TRUE(larger.found);
    // 320 is the large picture's right edge, so a box that ends before it can only be the face on
    // the left.
    EXPECT_LT(larger.box.x + larger.box.width, 320);
    EXPECT_GT(larger.box.width, 100);
}

TEST_F(FaceAnalysis, TrackingFollowsAMovingPortraitBetweenDetections) {
    foundation::Error error;
    auto source = av::makePortraitSource({.photo = kSkimage / "astronaut.png",
                                          .faceX = 225,
                                          .faceY = 130,
                                          .faceWidth = 93,
                                          .width = 480,
                                          .height = 640,
                                          .poses = {}},
                                         &error);
    ASSERT_TRUE(source) << error.localizedDescription();
    FaceAnalyzer analyzer(model_, {.detectWidth = 320, .redetectEvery = 6});
    int found = 0, detected = 0;
    for (int i = 0; i < 60; ++i) {
        const auto sensor = source->nextFrame();
        // Tracking works on the upright frame, 480 wide and 640 high, which is why the check on
        // the nose starts from x = 240.
        const auto upright = av::orientedFrame(*sensor, av::VideoOrientation::Portrait);
        const auto o = analyzer.track(upright);
        // A miss is not reported here, but the count of 60 after the loop fails for it.
        if (!o.found) continue;
        ++found;
        detected += o.detected ? 1 : 0;
        // The nose stays near where the portrait puts the face's middle.
        const auto pose = av::portraitPose(i);
        EXPECT_NEAR(o.points[30].x, 240 + pose.dx, 40) << i;
        // The tolerance grows with the face: a pose 200 wide allows 70 either way.
        EXPECT_NEAR(o.box.width, pose.faceWidth, pose.faceWidth * 0.35) << i;
    }
    EXPECT_EQ(found, 60);
    // One detection in six frames makes 10 in 60, and the limit leaves room for one more. A higher
    // count would mean that tracking keeps losing the face.
    EXPECT_LE(detected, 11);
    // After a reset there is no earlier face to follow, so the very next frame must come from the
    // detector.
    analyzer.reset();
    EXPECT_TRUE(analyzer.track(av::orientedFrame(*source->nextFrame(), av::VideoOrientation::Portrait)).detected);
}

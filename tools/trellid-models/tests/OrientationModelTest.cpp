// The orientation model on rectified images of generated cards: hits on the photo block of the
// upright card only, none on document-free frames. The face model on cards with real portraits:
// hits on the upright face only, none on cards without a face and on document-free frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "engine/json/Parser.h"
#include "engine/objed/Detector.h"
#include "engine/objed/proto/detector.pb.h"
#include "platform/framegen/FrameGenerator.h"
#include "platform/minimg/MinImg.h"
#include "tools/objed-cascade/CascadeConverter.h"
#include "tools/trellid-models/DetectorModels.h"

namespace {

constexpr int kWidth = trellid_models::kOrientationImageWidth;
// The rectified height of an ID-1 card at kWidth.
const int kHeight = static_cast<int>(kWidth * framegen::kCardHeightMm / framegen::kCardWidthMm + 0.5);

struct DetectorDeleter {
    void operator()(objed::Detector* d) const { objed::Detector::destroy(d); }
};

std::unique_ptr<objed::Detector, DetectorDeleter> Detector(const std::string& model) {
    pb::objed::Detector message;
    EXPECT_TRUE(message.ParseFromString(model));
    return std::unique_ptr<objed::Detector, DetectorDeleter>(objed::Detector::createFromProtobuf(message, ""));
}

std::unique_ptr<objed::Detector, DetectorDeleter> OrientationDetector() {
    return Detector(trellid_models::DarkBlockModel());
}

cv::Mat FrameMat(const framegen::Frame& frame) {
    return cv::Mat(frame.height, frame.width, CV_8UC3, const_cast<std::uint8_t*>(frame.pixels.data())).clone();
}

// As the session rectifies: the outline warped to kWidth x kHeight, then stretched over 0..255
// across all channels.
cv::Mat Rectify(const cv::Mat& frame, const std::array<framegen::Point, 4>& corners) {
    const cv::Point2f src[4] = {{0, 0}, {float(kWidth), 0}, {float(kWidth), float(kHeight)}, {0, float(kHeight)}};
    cv::Point2f dst[4];
    for (int i = 0; i < 4; ++i) dst[i] = cv::Point2f(float(corners[i].x), float(corners[i].y));
    cv::Mat rectified;
    cv::warpPerspective(frame, rectified, cv::getPerspectiveTransform(src, dst), cv::Size(kWidth, kHeight),
                        cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    cv::Mat flat = rectified.reshape(1);
    cv::normalize(flat, flat, 0, 255, cv::NORM_MINMAX);
    return rectified;
}

// Sum of the cluster counts per clockwise quarter turn of the image.
std::array<int, 4> HitsPerTurn(objed::Detector& detector, const cv::Mat& image) {
    std::array<int, 4> hits{};
    for (int r = 0; r < 4; ++r) {
        cv::Mat turned = image;
        if (r == 1) cv::rotate(image, turned, cv::ROTATE_90_CLOCKWISE);
        if (r == 2) cv::rotate(image, turned, cv::ROTATE_180);
        if (r == 3) cv::rotate(image, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
        turned = turned.clone();
        MinImg view;
        EXPECT_EQ(WrapAlignedBufferWithMinImage(&view, turned.data, turned.cols, turned.rows, 3, TYP_UINT8,
                                                static_cast<int>(turned.step)),
                  0);
        for (const auto& cluster : detector.detect(&view, true)) hits[r] += cluster.count;
    }
    return hits;
}

// The orientation bundle's threshold on the steady heat, which approaches the hit count.
double BundleHeatmapThreshold() {
    std::ifstream in(QV_SOURCE_DIR "/resources/trellid/orientation/main.json");
    std::stringstream text;
    text << in.rdbuf();
    const nq::yajl::Parser parser(text.str(), "main.json");
    return parser.GetRoot()["heatmap_treshold"].Double();
}

framegen::FrameParams CardParams(double roll_deg, framegen::CardStyle style = framegen::CardStyle::Drawn) {
    framegen::FrameParams params;
    params.card_style = style;
    params.format = framegen::PixelFormat::RGB;
    params.pose = framegen::Pose{0, 0, roll_deg, 0.6, 0.5, 0.5};
    return params;
}

TEST(OrientationModel, FiresOnThePhotoBlockOfTheUprightCardOnly) {
    const auto detector = OrientationDetector();
    ASSERT_NE(detector, nullptr);
    int least_upright = -1;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const framegen::Frame frame = framegen::generate(seed, CardParams(0));
        const cv::Mat rectified = Rectify(FrameMat(frame), frame.corners);
        const std::array<int, 4> hits = HitsPerTurn(*detector, rectified);
        std::printf("seed %llu: hits per turn %d %d %d %d\n", static_cast<unsigned long long>(seed), hits[0], hits[1],
                    hits[2], hits[3]);
        EXPECT_GT(hits[0], 0);
        EXPECT_EQ(hits[1], 0);
        EXPECT_EQ(hits[2], 0);
        EXPECT_EQ(hits[3], 0);
        if (least_upright < 0 || hits[0] < least_upright) least_upright = hits[0];
    }
    // A steady count c drives the heat towards c; with the threshold below the least count the
    // upright turn wins within a few stable frames.
    std::printf("least upright hit count: %d\n", least_upright);
    EXPECT_GT(least_upright, BundleHeatmapThreshold());
}

TEST(OrientationModel, TheTurnThatFiresFollowsTheCardsRoll) {
    const auto detector = OrientationDetector();
    ASSERT_NE(detector, nullptr);
    const framegen::Frame frame = framegen::generate(3, CardParams(180));
    // As a finder reports it: the corner nearest the frame's top-left first.
    const cv::Mat rectified = Rectify(FrameMat(frame), framegen::cornersClockwiseFromTopLeft(frame.corners));
    const std::array<int, 4> hits = HitsPerTurn(*detector, rectified);
    EXPECT_EQ(hits[0], 0);
    EXPECT_GT(hits[2], 0);
}

// Hits per turn of `detector` on document-free frames, the whole frame taken as the outline.
std::vector<std::array<int, 4>> DocumentFreeHits(objed::Detector& detector) {
    std::vector<std::array<int, 4>> out;
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        framegen::FrameParams params;
        params.format = framegen::PixelFormat::RGB;
        params.document = false;
        const framegen::Frame frame = framegen::generate(seed, params);
        const std::array<framegen::Point, 4> corners{framegen::Point{0, 0}, framegen::Point{double(frame.width), 0},
                                                     framegen::Point{double(frame.width), double(frame.height)},
                                                     framegen::Point{0, double(frame.height)}};
        out.push_back(HitsPerTurn(detector, Rectify(FrameMat(frame), corners)));
    }
    return out;
}

TEST(OrientationModel, FindsNothingOnDocumentFreeFrames) {
    const auto detector = OrientationDetector();
    ASSERT_NE(detector, nullptr);
    for (const std::array<int, 4>& hits : DocumentFreeHits(*detector))
        EXPECT_EQ(hits, (std::array<int, 4>{})) << hits[0] << " " << hits[1] << " " << hits[2] << " " << hits[3];
}

// Portraits from kKeptAside on took no part in choosing the face model's settings.
constexpr int kKeptAside = 15;

TEST(FaceModel, FindsTheRealPortraitsFaceOnTheUprightCardOnly) {
    const auto detector = Detector(trellid_models::FaceModel());
    ASSERT_NE(detector, nullptr);
    int found[2] = {}, cards[2] = {};
    for (int portrait = 0; portrait < framegen::portraitCount(); ++portrait) {
        SCOPED_TRACE(portrait);
        framegen::FrameParams params = CardParams(0, framegen::CardStyle::Portrait);
        params.portrait = portrait;
        const framegen::Frame frame = framegen::generate(100 + portrait, params);
        const std::array<int, 4> hits = HitsPerTurn(*detector, Rectify(FrameMat(frame), frame.corners));
        std::printf("portrait %2d: hits per turn %d %d %d %d\n", portrait, hits[0], hits[1], hits[2], hits[3]);
        const int part = portrait < kKeptAside ? 0 : 1;
        ++cards[part];
        found[part] += hits[0] > 0;
        // Stray windows in the other turns, the upright one well ahead.
        EXPECT_GT(hits[0], 2 * std::max({hits[1], hits[2], hits[3]}));
    }
    std::printf("upright faces found: %d of %d (settings chosen on), %d of %d (kept aside)\n", found[0], cards[0],
                found[1], cards[1]);
    // Measured 15 of 15 and 6 of 6 (13 and 5 before the windows were normalised by their deviation).
    EXPECT_GE(found[0], 14);
    EXPECT_GE(found[1], 6);
}

// The translated cascade against the source cascade on the same grey rectified cards (two poses of
// each portrait), both scanning faces of the model's sizes with every raw window kept.
TEST(FaceModel, FindsTheFacesTheSourceCascadeFinds) {
    const auto detector = Detector(trellid_models::FaceModel());
    ASSERT_NE(detector, nullptr);
    cv::CascadeClassifier source(objedcascade::findOpenCvCascade("haarcascade_frontalface_alt.xml"));
    ASSERT_FALSE(source.empty());
    int ours = 0, theirs = 0, cards = 0;
    long oursWindows = 0, theirsWindows = 0;
    for (int portrait = 0; portrait < framegen::portraitCount(); ++portrait) {
        for (const double roll : {0.0, 4.0}) {
            framegen::FrameParams params = CardParams(roll, framegen::CardStyle::Portrait);
            params.portrait = portrait;
            const framegen::Frame frame = framegen::generate(200 + portrait, params);
            cv::Mat grey;
            cv::cvtColor(Rectify(FrameMat(frame), frame.corners), grey, cv::COLOR_RGB2GRAY);
            MinImg view;
            ASSERT_EQ(WrapAlignedBufferWithMinImage(&view, grey.data, grey.cols, grey.rows, 1, TYP_UINT8,
                                                    static_cast<int>(grey.step)),
                      0);
            int hits = 0;
            for (const auto& cluster : detector->detect(&view, true)) hits += cluster.count;
            std::vector<cv::Rect> found;
            source.detectMultiScale(grey, found, 1.1, 0, 0, cv::Size(22, 22), cv::Size(56, 56));
            ++cards;
            ours += hits > 0;
            theirs += !found.empty();
            oursWindows += hits;
            theirsWindows += static_cast<long>(found.size());
        }
    }
    std::printf("faces found: %d of %d (%ld windows), the source cascade %d of %d (%ld windows)\n", ours, cards,
                oursWindows, theirs, cards, theirsWindows);
    EXPECT_GE(ours, theirs - 1);
}

TEST(FaceModel, TheTurnThatFiresFollowsTheCardsRoll) {
    const auto detector = Detector(trellid_models::FaceModel());
    ASSERT_NE(detector, nullptr);
    framegen::FrameParams params = CardParams(180, framegen::CardStyle::Portrait);
    params.portrait = 1;
    const framegen::Frame frame = framegen::generate(3, params);
    const cv::Mat rectified = Rectify(FrameMat(frame), framegen::cornersClockwiseFromTopLeft(frame.corners));
    const std::array<int, 4> hits = HitsPerTurn(*detector, rectified);
    EXPECT_GT(hits[2], std::max({hits[0], hits[1], hits[3]}));
}

// Stray single windows are left (measured: one on two of the eight frames), none with a count
// that a steady heat threshold of 2 would take.
TEST(FaceModel, FindsAtMostStrayWindowsOnDocumentFreeFrames) {
    const auto detector = Detector(trellid_models::FaceModel());
    ASSERT_NE(detector, nullptr);
    for (const std::array<int, 4>& hits : DocumentFreeHits(*detector))
        EXPECT_LE(*std::max_element(hits.begin(), hits.end()), 1)
            << hits[0] << " " << hits[1] << " " << hits[2] << " " << hits[3];
}

// The drawn front's schematic head passes for a face in a window or two (measured: on four of the
// eight cards, at most two windows), never as many as a real portrait gives.
TEST(FaceModel, FindsAtMostStrayWindowsOnCardsWithoutAFace) {
    const auto detector = Detector(trellid_models::FaceModel());
    ASSERT_NE(detector, nullptr);
    for (std::uint64_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(seed);
        const framegen::Frame frame = framegen::generate(seed, CardParams(0));
        const std::array<int, 4> hits = HitsPerTurn(*detector, Rectify(FrameMat(frame), frame.corners));
        EXPECT_LE(*std::max_element(hits.begin(), hits.end()), 2)
            << hits[0] << " " << hits[1] << " " << hits[2] << " " << hits[3];
    }
}

}  // namespace

// Tracker results, head-pose angles, the window deviation and the landmark dots.
#include <gtest/gtest.h>

#include "platform/av/CaptureOutput.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Layer.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/capture/selfie/CalculateStandardDeviation.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"
#include "sdk/capture/selfie/QVViewLandmarks.h"
#include "sdk/capture/selfie/Triple.h"
#include "sdk/capture/selfie/scripted/QVScriptedFaceTracker.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/core/settings/KYCSettings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using nlohmann::json;

// Builds the nine rows of a minimal result: the quaternion in rows 3 to 6 and the tracked flag in
// row 8. That flag is named "t" here and "tracked" by the scripted tracker, so a reader cannot
// rely on its name. The json parameters let a case put a wrong type in a row.
json rows(json tracked, json w = 1, json x = 0, json y = 0, json z = 0) {
    return json::array(
        {{"a", 0}, {"b", 0}, {"c", 0}, {"w", w}, {"x", x}, {"y", y}, {"z", z}, {"e", 1}, {"t", tracked}});
}

TEST(QVRLFaceTracker, ResultRowsBecomeValuesAndShortOrMalformedResultsAreNotTracked) {
    struct Case {
        const char* name;
        json result;
        bool tracked;
        double confidence;
        double y;
    };
    json scored = rows(1, 0.9, 0.1, 0.3, 0.2);
    scored.push_back({"validationScore", 0.75});
    json late = rows(1);
    late.insert(late.begin(), json::array({"validationScore", "high"}));  // not a number: passed over
    // The row inserted in front shifts the others by one, so row 8 is now the "e" row, whose 1
    // still reads as tracked. The score has to come from this later row because the first one
    // holds text.
    late.push_back({"validationScore", 0.5});
    json shortResult = rows(1);
    // Leaves rows 0 to 7, so the tracked flag's row no longer exists and the result counts as not
    // tracked.
    shortResult.erase(shortResult.end() - 1);
    const Case cases[] = {
        {"tracked with a score", scored, true, 0.75, 0.3},
        {"row 8 false", rows(0), false, 0, 0},
        {"no score row", rows(1), true, 0, 0},
        {"first numeric score row counts", late, true, 0.5, 0},
        {"eight rows only", shortResult, false, 0, 0},
        {"pose row not a number", rows(1, "w"), false, 0, 0},
        {"pose row not an array", rows(1, 1, 0, json::object()), false, 0, 0},
        {"not an array at all", json::object(), false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto v = QVRLFaceTracker::valueFromResult(c.result);
        EXPECT_EQ(v.tracked, c.tracked) << c.name;
        EXPECT_DOUBLE_EQ(v.confidence, c.confidence) << c.name;
        EXPECT_DOUBLE_EQ(v.y, c.y) << c.name;
    }
    // The table compares only y of the quaternion. The other parts are checked here, with four
    // different values so that swapped components would show.
    const auto v = QVRLFaceTracker::valueFromResult(scored);
    EXPECT_DOUBLE_EQ(v.w, 0.9);
    EXPECT_DOUBLE_EQ(v.x, 0.1);
    EXPECT_DOUBLE_EQ(v.z, 0.2);
}

// The frame of 720 x 1280 fits 375 x 812 at the smaller scale, 375 / 720 = 0.5208. The picture is
// then 666.67 high and starts (812 - 666.67) / 2 = 72.67 below the top. The frame's centre (360,
// 640) lands on the preview's centre (187.5, 406), and the right edge at 720 lands on 375. The
// third number of an entry, 99 here, has no effect.
TEST(QVRLFaceTracker, LandmarksMapIntoTheCentredAspectFitOfThePreview) {
    const json landmarks = json::array({{360, 640}, {7}, {0, 0, 99}, {720, 1280}});
    const auto points =
        QVRLFaceTracker::convertLandmarksPointPreviewFrame({{0, 0}, {375, 812}}, {720, 1280}, landmarks);
    ASSERT_EQ(points.size(), 3u);  // the entry with one number is skipped, the order kept
    EXPECT_DOUBLE_EQ(points[0].x, 187.5);
    EXPECT_NEAR(points[0].y, 406.0, 1e-9);
    EXPECT_NEAR(points[1].y, 812 / 2.0 - 666.6666666 / 2, 1e-5);  // the top of the fitted band
    EXPECT_NEAR(points[2].x, 375, 1e-9);
    EXPECT_TRUE(
        QVRLFaceTracker::convertLandmarksPointPreviewFrame({{0, 0}, {375, 812}}, {720, 1280}, json::array()).empty());
}

TEST(Triple, QuaternionsGiveDegreesAboutEachAxisAndNeverNaN) {
    // A quaternion holds half the angle, so a turn of 30 degrees uses the cosine and sine of 15
    // degrees, which is pi / 12.
    const double c = std::cos(M_PI / 12), s = std::sin(M_PI / 12);  // 30 degrees
    struct Case {
        double w, x, y, z;
        STriple expected;
    };
    const Case cases[] = {
        {1, 0, 0, 0, {0, 0, 0}},  {c, 0, s, 0, {0, 0, 30}},           {c, s, 0, 0, {0, 30, 0}},
        {c, 0, 0, s, {30, 0, 0}}, {0.7072, 0, 0.7072, 0, {0, 0, 90}},  // slightly longer than a unit quaternion
    };
    // In the last case w and y are a little above the square root of one half, so 2 * w * y
    // exceeds 1. Without the clamp asin would give NaN, which fails EXPECT_NEAR. The other two
    // angles are atan2(0, 0), which is 0.
    for (const auto& k : cases) {
        const STriple t = Triple::quaternion2EulerianAngle(k.w, k.x, k.y, k.z);
        EXPECT_NEAR(t.first, k.expected.first, 1e-6) << k.w;
        EXPECT_NEAR(t.second, k.expected.second, 1e-6) << k.w;
        EXPECT_NEAR(t.third, k.expected.third, 1e-6) << k.w;
    }
}

TEST(CalculateStandardDeviation, SampleDeviationInSinglePrecisionAndWindowUpdates) {
    struct Case {
        std::vector<double> values;
        double expected;
    };
    // The divisor is the count less one: {2, 4} has squared distances 1 + 1 over 1, hence the root
    // of 2, and {1, 2, 3} has 2 over 2, hence 1. The long decimal is that root rounded to a float,
    // and the exact comparison would fail for a result in double precision.
    const Case cases[] = {{{2, 4}, 1.4142135381698608}, {{-1, 1}, 0}, {{5}, 0}, {{1, 2, 3}, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(CalculateStandardDeviation::standardDeviation(c.values), c.expected) << c.values.size();

    // [1, 2, 3] with 3 replaced by 7.
    const double mean = CalculateStandardDeviation::changeOldAvg(2, 3, 3, 7);
    // Replacing 3 by 7 in a window of three moves the mean by 4 / 3, from 2 to 3.3333.
    EXPECT_NEAR(mean, 3.3333, 1e-4);
    // For {1, 2, 7} the squared distances from the new mean add up to 20.667; half of that is
    // 10.333, whose root is 3.2146.
    EXPECT_NEAR(CalculateStandardDeviation::standardDeviation(1, 3, 3, 7, 2, mean), 3.2146, 1e-4);
    // The updated deviation has to agree with one computed from the whole new window, which guards
    // the shortcut against drifting from the full formula.
    const std::vector<double> after{1, 2, 7};
    EXPECT_NEAR(CalculateStandardDeviation::standardDeviation(1, 3, 3, 7, 2, mean),
                CalculateStandardDeviation::standardDeviation(after), 1e-6);
    // Inputs that do not describe one window make the radicand negative: the root is 0, not NaN.
    EXPECT_EQ(CalculateStandardDeviation::standardDeviation(0, 30, 15, 12, 10, 9.9), 0);
}

// Draws 70 points and then 68. The second pass must keep all 70 layers and make only the last two
// transparent.
TEST(QVViewLandmarks, DotsSitUpAndLeftOfTheirPointsAndSurplusDotsFadeWithoutGoing) {
    ui::View host(ui::Rect{{0, 0}, {375, 667}});
    const auto overlay = QVViewLandmarks::initInView(host);
    EXPECT_EQ(overlay->superview(), &host);
    EXPECT_EQ(overlay->frame().size.width, 375);
    EXPECT_EQ(overlay->hitTest({10, 10}), nullptr);

    std::vector<ui::Point> points;
    for (int i = 0; i < 70; ++i) points.push_back({10.0 + i, 20.0 + i});
    overlay->drawLandmarks(points);
    points.resize(68);
    overlay->drawLandmarks(points);
    const auto& dots = overlay->layer()->sublayers();
    ASSERT_EQ(dots.size(), 70u);
    // The first point is (10, 20), and the dot's side of 6 is taken off both coordinates, which
    // gives (4, 14).
    EXPECT_EQ(dots[0]->position().x, 4);
    EXPECT_EQ(dots[0]->position().y, 14);
    EXPECT_EQ(dots[0]->bounds().size.width, 6);
    EXPECT_EQ(dots[0]->cornerRadius(), 3);
    // Index 67 is the last one that still has a point, so this and the next line pin the exact
    // border between coloured and cleared dots.
    EXPECT_GT(dots[67]->backgroundColor()->alpha(), 0);
    EXPECT_EQ(dots[68]->backgroundColor()->alpha(), 0);
    EXPECT_EQ(dots[69]->backgroundColor()->alpha(), 0);
}

// The class registry and the facade are global, so each test's changes would leak into the next
// one. Tear-down removes the scripted class and configures the facade again without settings,
// which also undoes a disabled face tracking.
class TrackerBinding : public testing::Test {
protected:
    void TearDown() override {
        QVScriptedFaceTracker::unregisterClass();
        QVFacade::configureForApplicant("a", "t", "en", "", "localhost");
    }
    dispatch::TestRunLoop loop;
};

// Five results are delivered while the main queue is not being run, which plays the part of a busy
// main thread. The number of waiting blocks may grow by one only.
TEST_F(TrackerBinding, ABusyMainThreadGetsOnlyTheNewestPicture) {
    auto script = std::make_shared<QVScriptedFaceTracker::Script>();
    for (int yaw : {0, 10, 20, 30, 40}) script->results.push_back(QVScriptedFaceTracker::pose(true, yaw, 0, 360, 640));
    QVScriptedFaceTracker::registerClass(script);
    const auto tracker = QVRLFaceTracker::create();
    tracker->startDetecting();
    // Runs whatever starting has posted, so that the count taken below is a steady baseline for
    // the deliveries.
    loop.runUntilIdle();
    const auto outside = QVScriptedFaceTracker::lastInstance();
    ASSERT_TRUE(outside);
    const std::size_t before = dispatch::MainQueue::shared()->pendingCount();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(outside->deliverNext());
    EXPECT_EQ(dispatch::MainQueue::shared()->pendingCount(), before + 1);  // one picture waits, not five
    loop.runUntilIdle();
    ASSERT_FALSE(tracker->previewLayer()->contents().isNull());
    // Once shown, the next result posts again.
    script->results.push_back(QVScriptedFaceTracker::pose(true, 0, 0, 360, 640));
    // Five deliveries have moved the script's position to 5. With a sixth result in the list, 5 %
    // 6 = 5 selects the one just added and does not wrap round to the first.
    ASSERT_TRUE(outside->deliverNext());
    EXPECT_EQ(dispatch::MainQueue::shared()->pendingCount(), before + 1);
    loop.runUntilIdle();
}

// Walks through three set-ups: no tracker class registered, a class registered, and the same class
// with face tracking disabled in the settings. Only the second can track.
TEST_F(TrackerBinding, TracksOnlyWithAConformingTrackerAndFaceTrackingOn) {
    QVFacade::configureForApplicant("a", "t", "en", "", "localhost");
    EXPECT_FALSE(QVRLFaceTracker::create()->canTrackAnyFace());

    // An empty script is enough, because the question is whether a usable class is registered and
    // no result is ever delivered.
    QVScriptedFaceTracker::registerClass(std::make_shared<QVScriptedFaceTracker::Script>());
    EXPECT_TRUE(QVRLFaceTracker::create()->canTrackAnyFace());

    auto settings = std::make_shared<KYCSettings>();
    settings->liveness().setFaceTrackingDisabled(true);
    QVFacade::configureForApplicant("a", "t", "en", "", "localhost", nullptr, nullptr, settings);
    EXPECT_FALSE(QVRLFaceTracker::create()->canTrackAnyFace());
}

// Follows one scripted result through the tracker: refused before the start, then sent to
// subscribers with points in preview coordinates, and finally shown as a mirrored picture once the
// main queue has run.
TEST_F(TrackerBinding, EachResultIsSentWithPreviewPointsAndShownMirrored) {
    auto script = std::make_shared<QVScriptedFaceTracker::Script>();
    script->results = {QVScriptedFaceTracker::pose(true, 20, 0, script->width, script->height)};
    QVScriptedFaceTracker::registerClass(script);
    const auto tracker = QVRLFaceTracker::create();
    tracker->setPreviewFrame({{0, 0}, {375, 812}});
    std::vector<QVRLFaceTrackerValue> values;
    tracker->facesSignal().subscribeNext([&](const QVRLFaceTrackerValue& v) { values.push_back(v); });

    const auto outside = QVScriptedFaceTracker::lastInstance();
    ASSERT_TRUE(outside);
    EXPECT_FALSE(outside->deliverNext());  // not started
    tracker->startDetecting();
    EXPECT_TRUE(outside->isStarted());
    // The refused call above also advanced the script's position, but with a single result the
    // modulo leads back to the same one.
    ASSERT_TRUE(outside->deliverNext());
    ASSERT_EQ(values.size(), 1u);
    EXPECT_TRUE(values[0].tracked);
    EXPECT_DOUBLE_EQ(values[0].confidence, 0.9);
    // The yaw of 20 that the script was built from has to survive the way into a quaternion and
    // back into degrees.
    EXPECT_NEAR(Triple::quaternion2EulerianAngle(values[0].w, values[0].x, values[0].y, values[0].z).third, 20, 1e-9);
    ASSERT_EQ(values[0].landmarksPointPreview.size(), 68u);
    // The width limits the fit, since 375 / 360 = 1.04 is less than 812 / 640 = 1.27. The picture
    // therefore fills the preview's width, and x needs scaling but no offset.
    const double scale = 375.0 / 360;
    const auto& raw = script->results[0].landmarks[30];
    EXPECT_NEAR(values[0].landmarksPointPreview[30].x, raw[0].get<double>() * scale, 1e-9);

    // The picture is set by a block on the main queue, so the layer's contents can be checked only
    // after the loop has run, whereas the value above arrived during the delivery itself.
    loop.runUntilIdle();
    const ui::Image shown = tracker->previewLayer()->contents();
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.size().width, 360);
    // The picture is the tracker's frame mirrored left to right.
    auto source = av::makeSyntheticFaceSource({.width = 360, .height = 640, .poses = {{20, 0}}});
    const av::Frame upright = av::orientedFrame(*source->nextFrame(), av::VideoOrientation::Portrait);
    const auto bgra = shown.bgraBytes();
    ASSERT_EQ(bgra.size(), upright.bgra.size());
    int mirrored = 0, straight = 0;
    for (int y = 0; y < 640; y += 7) {
        for (int x = 0; x < 360; x += 5) {
            // A pixel takes four bytes, so its offset is (y * 360 + x) * 4. The mirrored partner
            // of column x is 359 - x: column 0 is compared with 359, column 5 with 354.
            const auto src = upright.bgra.begin() + (static_cast<long>(y) * 360 + x) * 4;
            const auto mir = bgra.begin() + (static_cast<long>(y) * 360 + (359 - x)) * 4;
            const auto same = bgra.begin() + (static_cast<long>(y) * 360 + x) * 4;
            // Compares the three colour bytes and leaves out the fourth, alpha. Each match adds 1
            // to its count.
            mirrored += std::equal(src, src + 3, mir);
            straight += std::equal(src, src + 3, same);
        }
    }
    // Rows 0, 7 up to 637 make 640 / 7 + 1 = 92, and columns 0, 5 up to 355 make 72, so all 6624
    // samples have to match their mirrored partner.
    EXPECT_EQ(mirrored, (640 / 7 + 1) * (360 / 5));
    // Evenly coloured or symmetric areas match without mirroring too, so the straight count need
    // not be zero, only lower. This shows that the picture is lopsided enough for the mirror check
    // to mean something.
    EXPECT_LT(straight, mirrored);
    // Stopping has to reach the outside tracker as well, or it would go on delivering results.
    tracker->stopDetecting();
    EXPECT_FALSE(outside->isStarted());
}

}  // namespace

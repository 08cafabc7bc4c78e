// Frames through a detection session: the intake (buffer checks, channels, quarter turns,
// regions, time limit) and the whole per-frame decision on generated card sequences.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/trellid/ConfigurationBundle.h"
#include "engine/trellid/detail/FocusConfidence.h"
#include "engine/trellid/detail/InternalDetectionResources.h"
#include "engine/trellid/detail/InternalDetectionSession.h"
#include "engine/trellid/detail/Rectification.h"
#include "engine/trellid/detail/SessionSettingsImpl.h"
#include "engine/trellid/detail/SessionsWatcher.h"
#include "engine/trellid/values/ResultReporterInterface.h"
#include "platform/framegen/FrameSequence.h"
#include "platform/minimg/MinImg.h"

namespace nq::trellid {
namespace {

using Clock = std::chrono::steady_clock;

// Resolves the main.json of a zipped bundle and builds the resources from it. The result is
// shared, so many sessions can hold the same finder and detector.
std::shared_ptr<InternalDetectionResources> LoadBundle(const char* zip) {
    return std::make_shared<InternalDetectionResources>(LocateBundleMainJson(zip, {}));
}

// The finder's general search and a detector that finds nothing: the first stable outline wins.
const std::shared_ptr<InternalDetectionResources>& MinimalResources() {
    // A function-local static: the bundle is loaded on first use and then reused by each test in
    // the process that asks for it.
    static const std::shared_ptr<InternalDetectionResources> resources = LoadBundle(QV_TRELLID_BUNDLE_MINIMAL_ZIP);
    return resources;
}

// A detector of the card's photo block: the winning quarter turn tells how the card lies.
const std::shared_ptr<InternalDetectionResources>& OrientationResources() {
    static const std::shared_ptr<InternalDetectionResources> resources = LoadBundle(QV_TRELLID_BUNDLE_ORIENTATION_ZIP);
    return resources;
}

// Writes one word per callback into a single list, so tests can check the order of calls across
// the callback kinds as well as their number. The session receives it as a plain pointer, which is
// why tests declare the recorder before the session: it is then destroyed after it.
struct Recorder : ResultReporterInterface {
    std::vector<std::string> events;
    std::vector<MatchResult> matches;
    void DocumentMatched(const std::vector<MatchResult>& results) override {
        events.push_back("matched");
        matches.insert(matches.end(), results.begin(), results.end());
    }
    void SessionEnded() override { events.push_back("ended"); }
    void SnapshotProcessed(const RecognitionResult&) override { events.push_back("processed"); }
};

// Exposes the evidence a session keeps.
struct Session : InternalDetectionSession {
    // Each session gets a SessionsWatcher of its own, so tests don't affect each other through it.
    // The now argument lets a test supply the time; by default an empty function is passed on.
    Session(const std::shared_ptr<InternalDetectionResources>& resources, ResultReporterInterface* reporter,
            const SessionSettingsImpl& settings = {}, nq::utils::ProcessWatcher::Clock now = {})
        : InternalDetectionSession(resources, settings, reporter, std::make_shared<SessionsWatcher>(), std::move(now)) {
    }
    using InternalDetectionSession::best_focus_confidences_;
    using InternalDetectionSession::best_focused_images_;
    using InternalDetectionSession::quad_count_;

    RecognitionResult Feed(const framegen::Frame& f, ImageOrientation orientation = ImageOrientation::Landscape) {
        // ProcessSnapshot takes a pointer to mutable bytes while the frame is const, so a copy is
        // handed over. The copy dies when Feed returns, so the session can't rely on these bytes
        // afterwards.
        auto pixels = f.pixels;
        return ProcessSnapshot(pixels.data(), pixels.size(), f.width, f.height, f.stride(), f.channels, orientation);
    }
    // A slot counts as filled when its data pointer is set. One filled slot is enough for true.
    bool KeepsAnyImage() const {
        return std::any_of(std::begin(best_focused_images_), std::end(best_focused_images_),
                           [](const MinImg& m) { return m.data != nullptr; });
    }
};

// Fixes tilt and coverage so that cases differ only in roll and frame size. Tests that need other
// ranges or blur change the returned struct before building the sequence.
framegen::FrameParams CardParams(double roll_deg, int width = 960, int height = 540) {
    framegen::FrameParams p;
    p.width = width;
    p.height = height;
    framegen::Pose pose;
    pose.tilt_deg = 8;
    pose.tilt_axis_deg = 30;
    pose.roll_deg = roll_deg;
    pose.coverage = 0.6;
    p.pose = pose;
    return p;
}

// A hand-held camera's small shake.
framegen::FrameSequence Sequence(uint64_t seed, framegen::SequenceKind kind, int length, double roll_deg = 0) {
    return framegen::FrameSequence(seed, CardParams(roll_deg), framegen::HandHeld(kind, length));
}

// ---------------------------------------------------------------------------------------------
// Intake

TEST(FrameIntake, RefusesBadBuffersOrientationsAndRegions) {
    Recorder recorder;
    // One session serves all the cases, refused and accepted, so the accepted calls further down
    // also show that refusals leave it usable.
    Session session(MinimalResources(), &recorder);
    // Exactly 64 * 48 * 3 = 9216 bytes, the size of a packed three-channel frame, so taking away
    // one byte is already too short.
    std::vector<std::uint8_t> frame(64 * 48 * 3, 128);
    struct Case {
        const char* name;
        std::uint8_t* data;
        std::size_t size;
        int width, height, stride;
        Rectangle roi;
        int orientation;
        const char* expected_type;  // "invalid" or "runtime"
    };
    // The limits in numbers: a stride of 200 over 48 rows needs 9600 bytes and only 9216 exist; a
    // stride of 100 is below the 192 bytes of a row. The single row has stride 1, so stride times
    // height is just 1 and fits in 100 bytes, yet the row itself needs 192. A region starting at x
    // = 1 with width 64 ends at 65. Orientation 1 makes the frame 48 wide and 64 high, so a region
    // 64 wide no longer fits.
    const Case cases[] = {
        {"null data", nullptr, frame.size(), 64, 48, 0, {0, 0, 64, 48}, 0, "runtime"},
        {"buffer one byte short", frame.data(), frame.size() - 1, 64, 48, 0, {0, 0, 64, 48}, 0, "invalid"},
        {"stride times height past the buffer", frame.data(), frame.size(), 64, 48, 200, {0, 0, 64, 48}, 0, "invalid"},
        {"stride shorter than a row", frame.data(), frame.size(), 64, 48, 100, {0, 0, 64, 48}, 0, "invalid"},
        {"single row past the buffer", frame.data(), 100, 64, 1, 1, {0, 0, 64, 1}, 0, "invalid"},
        {"orientation 4", frame.data(), frame.size(), 64, 48, 0, {0, 0, 64, 48}, 4, "invalid"},
        {"orientation -1", frame.data(), frame.size(), 64, 48, 0, {0, 0, 64, 48}, -1, "invalid"},
        {"region one pixel past the right edge", frame.data(), frame.size(), 64, 48, 0, {1, 0, 64, 48}, 0, "runtime"},
        {"unturned region on a turned frame", frame.data(), frame.size(), 64, 48, 0, {0, 0, 64, 48}, 1, "runtime"},
        {"negative region", frame.data(), frame.size(), 64, 48, 0, {-1, 0, 10, 10}, 0, "runtime"},
    };
    for (const auto& c : cases) {
        const auto call = [&] {
            session.ProcessSnapshot(c.data, c.size, c.width, c.height, c.stride, 3, c.roi,
                                    static_cast<ImageOrientation>(c.orientation));
        };
        if (std::string(c.expected_type) == "invalid") {
            EXPECT_THROW(call(), std::invalid_argument) << c.name;
        } else {
            // Written out by hand because the two kinds must be told apart. std::invalid_argument
            // derives from std::logic_error, not std::runtime_error, so without a handler of its
            // own it would leave the test body instead of being reported with the case's name.
            try {
                call();
                ADD_FAILURE() << c.name;
            } catch (const std::invalid_argument&) {
                ADD_FAILURE() << c.name << ": not a kit failure";
            } catch (const std::runtime_error& e) {
                if (c.data == nullptr) {
                    EXPECT_NE(std::string(e.what()).find("Failed to wrap image buffer"), std::string::npos);
                }
            }
        }
    }
    EXPECT_TRUE(recorder.events.empty()) << "a refused frame reports nothing";

    // Accepted: packed rows (stride 0), the turned frame's own region, an empty region.
    const Rectangle accepted[] = {{0, 0, 64, 48}, {0, 0, 0, 0}, {64, 48, 0, 0}};
    // An empty region is accepted even at the far corner: 64 + 0 and 48 + 0 still lie within the
    // frame.
    for (const auto& roi : accepted) {
        EXPECT_FALSE(session.ProcessSnapshot(frame.data(), frame.size(), 64, 48, 0, 3, roi, ImageOrientation::Landscape)
                         .IsTerminal());
    }
    EXPECT_NO_THROW(
        session.ProcessSnapshot(frame.data(), frame.size(), 64, 48, 0, 3, {0, 0, 48, 64}, ImageOrientation::Portrait));
    // Three accepted regions and one portrait call make four frames with one event each. The
    // uniform grey image holds no outline, so no match event adds to the count.
    EXPECT_EQ(recorder.events.size(), 4u);
}

// The decision sees BGRA as RGB and the frame turned by the orientation: a frame fed in each of
// those forms gives the very same outlines and document image.
TEST(FrameIntake, ChannelOrderAndQuarterTurnsReachTheDecisionAsRgbUpright) {
    const framegen::FrameSequence seq = Sequence(11, framegen::SequenceKind::Steady, 2);
    const framegen::Frame bgra[2] = {seq.frame(0), seq.frame(1)};

    // Runs one input form through a fresh recorder and session and returns what the decision gave.
    // Two frames are fed because a match takes a second stable outline. The fresh session keeps
    // evidence of one form from helping the next.
    auto outcome = [](const std::function<RecognitionResult(Session&, int)>& feed) {
        Recorder recorder;
        Session session(MinimalResources(), &recorder);
        feed(session, 0);
        const RecognitionResult result = feed(session, 1);
        std::vector<std::uint8_t> bytes;
        if (result.HasImageField("document")) {
            const Image& image = result.GetImageField("document").GetValue();
            // Copies row by row and only width times channels bytes, so padding between rows never
            // enters the comparison.
            for (int y = 0; y < image.height; ++y)
                bytes.insert(bytes.end(), image.data + y * image.stride,
                             image.data + y * image.stride + image.width * image.channels);
        }
        return std::pair{result.GetDocumentType(), bytes};
    };

    const auto reference = outcome([&](Session& s, int i) { return s.Feed(bgra[i]); });
    // Pins the reference first. If it held no document, the comparisons below could succeed with
    // nothing on either side.
    ASSERT_EQ(reference.first, "id-0");
    ASSERT_FALSE(reference.second.empty());

    // RGB with a padded stride.
    const auto rgb = outcome([&](Session& s, int i) {
        const framegen::Frame& f = bgra[i];
        // The 16 spare bytes per row make the stride 2896 for a 960 pixel wide frame, so code that
        // assumed packed rows would read a skewed picture.
        const int stride = f.width * 3 + 16;
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(stride) * f.height, 0);
        // Index 2 - c reverses the colour order: output channel 0 takes byte 2 of the BGRA pixel,
        // channel 2 takes byte 0, and byte 3, the alpha, is dropped.
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                for (int c = 0; c < 3; ++c) buf[y * stride + x * 3 + c] = f.row(y)[x * 4 + 2 - c];
        return s.ProcessSnapshot(buf.data(), buf.size(), f.width, f.height, stride, 3, ImageOrientation::Landscape);
    });
    EXPECT_EQ(rgb, reference);

    // The frame turned a quarter anticlockwise and fed as Portrait is turned back upright.
    const auto portrait = outcome([&](Session& s, int i) {
        const framegen::Frame& f = bgra[i];
        std::vector<std::uint8_t> buf(f.pixels.size());
        const int w = f.height, h = f.width;  // turned frame
        // Pixel (x, y) of the turned frame comes from row x, column width - 1 - y of the original.
        // For a 960 by 540 frame the turned picture is 540 by 960, and its top left pixel is the
        // original's top right one, column 959 of row 0.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) std::copy_n(f.row(x) + (f.width - 1 - y) * 4, 4, buf.data() + (y * w + x) * 4);
        return s.ProcessSnapshot(buf.data(), buf.size(), w, h, w * 4, 4, ImageOrientation::Portrait);
    });
    EXPECT_EQ(portrait, reference);
}

TEST(FrameIntake, TimeLimitEndsEveryLaterFrameBeforeItIsReported) {
    // The session reads this variable through the lambda passed to it, so the test moves time
    // forward by assignment and needs no sleep.
    Clock::time_point now{};
    SessionSettingsImpl settings;
    // The option is in seconds, so the limit is 1 ms. The first frame arrives at time zero and is
    // within it; the 2 ms step below is past it.
    settings.SetOption("common.sessionTimeout", "0.001");
    Recorder recorder;
    Session session(MinimalResources(), &recorder, settings, [&] { return now; });
    const framegen::FrameSequence empty = Sequence(5, framegen::SequenceKind::Empty, 3);

    EXPECT_FALSE(session.Feed(empty.frame(0)).IsTerminal());
    now += std::chrono::milliseconds(2);
    EXPECT_TRUE(session.Feed(empty.frame(1)).IsTerminal());
    // Reset does not restart the clock. If it did, the third frame would count as the first of a
    // new period and not be terminal.
    session.Reset();
    EXPECT_TRUE(session.Feed(empty.frame(2)).IsTerminal()) << "Reset keeps the running limit";
    std::erase(recorder.events, "matched");  // the background may hold a card-like outline
    // On an expired frame "ended" comes before "processed", and it is reported again for each
    // later frame, not just once.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"processed", "ended", "processed", "ended", "processed"}));
}

TEST(FrameIntake, StagingMaskSkipsTheFinder) {
    SessionSettingsImpl settings;
    settings.SetOption("markupContents", "x");
    settings.SetOption("stagingMask", "crop|refinder");
    Recorder recorder;
    Session session(MinimalResources(), &recorder, settings);
    // The same seed and pose lead to a match in other tests here, so the missing outlines are due
    // to the mask and not to the picture.
    const framegen::FrameSequence seq = Sequence(11, framegen::SequenceKind::Steady, 3);
    for (int i = 0; i < seq.size(); ++i) EXPECT_FALSE(session.Feed(seq.frame(i)).IsTerminal());
    // The counter still at zero shows that no outline reached the statistics; the absence of match
    // events alone could also mean unstable outlines.
    EXPECT_EQ(session.quad_count_, 0u);
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "matched"), 0);
}

// ---------------------------------------------------------------------------------------------
// The decision over sequences

TEST(FrameDecision, MinimalModelIsTerminalOnTheSecondStableFrame) {
    struct Case {
        uint64_t seed;
        double roll_deg;
        int width, height;
    };
    // Rolls of 90 and -4 degrees still expect "id-0" below: with a detector that finds nothing, no
    // other quarter turn can win.
    const Case cases[] = {{11, 0, 960, 540}, {12, 3, 1280, 720}, {13, 90, 960, 540}, {14, -4, 640, 480}};
    for (const auto& c : cases) {
        const framegen::FrameSequence seq(c.seed, CardParams(c.roll_deg, c.width, c.height),
                                          framegen::HandHeld(framegen::SequenceKind::Steady, 2));
        Recorder recorder;
        Session session(MinimalResources(), &recorder);
        const RecognitionResult first = session.Feed(seq.frame(0));
        EXPECT_FALSE(first.IsTerminal()) << c.seed;
        EXPECT_TRUE(recorder.events == std::vector<std::string>{"processed"}) << c.seed;
        const RecognitionResult second = session.Feed(seq.frame(1));
        ASSERT_TRUE(second.IsTerminal()) << c.seed;
        EXPECT_EQ(second.GetDocumentType(), "id-0");
        ASSERT_TRUE(second.HasImageField("document")) << c.seed;
        const Image& document = second.GetImageField("document").GetValue();
        EXPECT_EQ(document.width, MinimalResources()->corrected_image_width_);
        // The height follows the card's proportions. At a width of 400 that would be about 252,
        // with 16 pixels of tolerance either way.
        EXPECT_NEAR(document.height, document.width / (85.60 / 53.98), 0.04 * document.width) << c.seed;
        EXPECT_EQ(document.channels, 3);
        ASSERT_EQ(second.GetMatchResults().size(), 1u);
        EXPECT_TRUE(second.GetMatchResults()[0].GetAccepted());
        // The kept outline lies on the card: every corner near one of the true corners.
        const auto truth = seq.frame(1).corners;
        const Quadrangle& q = second.GetMatchResults()[0].GetQuadrangle();
        // Compares with the nearest true corner, so the test doesn't depend on which corner the
        // outline starts from. The tolerance grows with the frame: 28.8 pixels at a width of 960.
        for (int i = 0; i < 4; ++i) {
            double nearest = 1e9;
            for (const auto& t : truth) nearest = std::min(nearest, std::hypot(q[i].x - t.x, q[i].y - t.y));
            EXPECT_LT(nearest, 0.03 * c.width) << c.seed << " corner " << i;
        }
        EXPECT_GT(session.LastFocusConfidence(), 0.0);
        // The match is reported before the frame that caused it is reported as processed.
        EXPECT_EQ(recorder.events, (std::vector<std::string>{"processed", "matched", "processed"}));
    }
}

TEST(FrameDecision, OrientationModelTellsHowTheCardLies) {
    struct Case {
        uint64_t seed;
        double roll_deg;
        const char* expected;
    };
    // The digit after "id-" counts quarter turns, so a card lying upside down gives "id-2". The
    // rolls of 2 and 178 degrees check that a slight slant doesn't change the answer.
    const Case cases[] = {{51, 0, "id-0"}, {52, 2, "id-0"}, {53, 180, "id-2"}, {54, 178, "id-2"}};
    for (const auto& c : cases) {
        const framegen::FrameSequence seq = Sequence(c.seed, framegen::SequenceKind::Steady, 12, c.roll_deg);
        Recorder recorder;
        Session session(OrientationResources(), &recorder);
        RecognitionResult result;
        int frame = 0;
        // The counter goes up after each fed frame, before the terminal check, so on exit it
        // equals the number of frames fed. A default result is not terminal, which lets the loop
        // start.
        for (; frame < seq.size() && !result.IsTerminal(); ++frame) result = session.Feed(seq.frame(frame));
        ASSERT_TRUE(result.IsTerminal()) << c.seed;
        EXPECT_EQ(result.GetDocumentType(), c.expected) << c.seed << " after " << frame << " frames";
        EXPECT_TRUE(result.HasImageField("document")) << c.seed;
        EXPECT_GE(frame, 2) << "the first outline is never enough";
    }
}

TEST(FrameDecision, JumpDiscardsTheEvidence) {
    framegen::SequenceParams s = framegen::HandHeld(framegen::SequenceKind::Jump, 5);
    // Frames 0 and 1 show the first pose, and frame 2 is the first one after the jump.
    s.jump_frame = 2;
    // After the jump the card lies elsewhere, turned 40 degrees from the first pose, tilt and size
    // drawn from the ranges; the finder searches sides within about 30 degrees of the axes.
    framegen::FrameParams params = CardParams(-20);
    // The roll starts at -20, so a turn of 40 degrees ends at 20 and both poses stay within the
    // finder's range of about 30.
    params.tilt_max_deg = 10;
    params.coverage_min = 0.45;
    params.coverage_max = 0.6;
    // A seed whose jumped pose the finder outlines (on seed 22 none of the selection's candidates
    // shows a document's edges after the jump, so that frame has no outline and keeps the evidence).
    const framegen::FrameSequence seq(23, params, s);
    Recorder recorder;
    Session session(MinimalResources(), &recorder);
    session.Feed(seq.frame(0));
    ASSERT_TRUE(session.Feed(seq.frame(1)).IsTerminal());
    // Makes sure there is evidence to lose; otherwise the checks after the jump would hold
    // trivially.
    ASSERT_TRUE(session.KeepsAnyImage());
    EXPECT_FALSE(session.Feed(seq.frame(2)).IsTerminal());
    EXPECT_FALSE(session.KeepsAnyImage());
    for (double c : session.best_focus_confidences_) EXPECT_EQ(c, 0.0);
    // Three outlines from three frames: the jumped frame's outline is counted as well, although
    // the images and focus values are dropped.
    EXPECT_EQ(session.quad_count_, 3u) << "the outline statistics are kept";
    // The single match belongs to frame 1, before the jump.
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), "matched"), 1);
    // The faded means still hold the old pose: the next frames stay unstable and keep nothing.
    for (int frame = 3; frame < seq.size(); ++frame) {
        EXPECT_FALSE(session.Feed(seq.frame(frame)).IsTerminal()) << frame;
        EXPECT_FALSE(session.KeepsAnyImage()) << frame;
    }
}

TEST(FrameDecision, BestFocusedFrameOfBlurredSharpBlurredIsReturned) {
    // Seven frames put the sharpest one in the middle, at index 3, with blur growing towards both
    // ends.
    framegen::SequenceParams s = framegen::HandHeld(framegen::SequenceKind::Focus, 7, 0.3, 0.05);
    s.max_blur_sigma = 3;
    // A camera's own optics blur a little even in focus. Without it the measure, a high quantile
    // of edge strength, ranks a perfectly sharp flat card below a slightly soft one: too few
    // pixels of the card carry an edge at all.
    framegen::FrameParams params = CardParams(0);
    params.degradation.gaussian_sigma = 1.2;
    const framegen::FrameSequence seq(31, params, s);
    Recorder recorder;
    Session session(MinimalResources(), &recorder);
    std::vector<double> focus;
    RecognitionResult last;
    // Feeding goes on after the result turns terminal, because the point is what the last, blurred
    // frame returns: the document kept from an earlier, sharper one.
    for (int i = 0; i < seq.size(); ++i) {
        last = session.Feed(seq.frame(i));
        focus.push_back(session.LastFocusConfidence());
    }
    const auto sharpest = std::max_element(focus.begin(), focus.end()) - focus.begin();
    // Index 3 is expected, and one frame either way is allowed, so 2 to 4 pass.
    EXPECT_LE(std::abs(sharpest - seq.size() / 2), 1) << "a sharp middle frame measures sharpest";
    ASSERT_TRUE(last.IsTerminal());
    MinImg document;
    const Image& image = last.GetImageField("document").GetValue();
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&document, image.data, image.width, image.height, image.channels, TYP_UINT8,
                                            image.stride),
              0);
    // Exact equality of doubles is intended. The measure is computed again on the returned image,
    // so it matches only if these are the pixels that were measured when that frame was fed.
    EXPECT_EQ(ComputeFocusConfidence(&document), focus[sharpest]) << "the document comes from the sharpest frame";
    // Both blurred ends must measure strictly lower; if all frames measured alike, the equality
    // above would prove nothing about which one was chosen.
    EXPECT_LT(focus.front(), focus[sharpest]);
    EXPECT_LT(focus.back(), focus[sharpest]);
}

TEST(FrameDecision, DocumentFreeSequencesNeverTerminate) {
    for (const uint64_t seed : {41u, 42u}) {
        const framegen::FrameSequence seq = Sequence(seed, framegen::SequenceKind::Empty, 8);
        Recorder recorder;
        // Uses the orientation detector because a background can contain a card-like outline, and
        // with the minimal bundle the first stable outline would win.
        Session session(OrientationResources(), &recorder);
        for (int i = 0; i < seq.size(); ++i) EXPECT_FALSE(session.Feed(seq.frame(i)).IsTerminal()) << seed << ":" << i;
        // Nothing may be kept either: an image stored from such a frame could later be returned as
        // the document.
        EXPECT_FALSE(session.KeepsAnyImage()) << seed;
    }
}

}  // namespace
}  // namespace nq::trellid

// The outputs of the benchmark frames, recorded once and compared on every run, so work on speed
// never moves a corner: the finder's variants (general search and the ID-1 form) on RGB frames and
// every frame of a session (matches, terminal flag) for upright and turned input.
// QV_RECORD_OUTPUTS=1 rewrites the recorded file instead of comparing.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/refinder/Configuration.h"
#include "engine/refinder/Solver.h"
#include "engine/trellid/ConfigurationBundle.h"
#include "engine/trellid/detail/InternalDetectionResources.h"
#include "engine/trellid/detail/InternalDetectionSession.h"
#include "engine/trellid/detail/SessionSettingsImpl.h"
#include "engine/trellid/detail/SessionsWatcher.h"
#include "engine/trellid/values/ResultReporterInterface.h"
#include "platform/framegen/FrameSequence.h"
#include "platform/minimg/MinImg.h"

namespace nq::trellid {
namespace {

constexpr const char* kRecorded = QV_BENCH_OUTPUTS_FILE;

// The engine benchmark's card: steady frames, and frames alternating with a second pose.
framegen::FrameParams CardParams(int width, int height, double roll_deg) {
    framegen::FrameParams p;
    p.width = width;
    p.height = height;
    framegen::Pose pose;
    pose.tilt_deg = 10;
    pose.tilt_axis_deg = 40;
    pose.roll_deg = roll_deg;
    pose.coverage = 0.6;
    p.pose = pose;
    return p;
}

// Both sequences are built even for steady input, where b goes unread. Otherwise each is read at
// the shared index i, so a count of 4 gives a0, b1, a2, b3.
std::vector<framegen::Frame> BenchFrames(int width, int height, bool steady, int count) {
    framegen::SequenceParams s;
    s.kind = framegen::SequenceKind::Steady;
    s.length = count;
    s.jitter_px = 0.5;
    s.jitter_deg = 0.1;
    const framegen::FrameSequence a(7, CardParams(width, height, 0), s);
    framegen::FrameParams moved = CardParams(width, height, 25);
    // CardParams has set the pose, so the arrow has a value to reach.
    moved.pose->center_x = 0.4;
    const framegen::FrameSequence b(8, moved, s);
    std::vector<framegen::Frame> frames;
    for (int i = 0; i < count; ++i) frames.push_back(steady || i % 2 == 0 ? a.frame(i) : b.frame(i));
    return frames;
}

// Nine significant digits tell any two different floats apart, while doubles that differ only
// further down print alike and compare equal. The longest such text, with sign and exponent, fits
// the 32 bytes.
std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

std::string QuadText(const nq::quad2<double>& q) {
    std::ostringstream s;
    for (int k = 0; k < 4; ++k) s << " " << Num(q[k].x) << "," << Num(q[k].y);
    return s.str();
}

// Borrows the stream that SessionOutputs writes to, so matches reported during ProcessSnapshot
// land between the frame's heading and its terminal line. The pointer must be set before the first
// frame.
struct Recorder : ResultReporterInterface {
    std::ostringstream* out = nullptr;
    void DocumentMatched(const std::vector<MatchResult>& results) override {
        for (const MatchResult& m : results) {
            *out << "  match " << m.GetTemplateType() << " " << m.GetAccepted() << " " << Num(m.GetConfidence());
            for (int k = 0; k < 4; ++k)
                *out << " " << Num(m.GetQuadrangle()[k].x) << "," << Num(m.GetQuadrangle()[k].y);
            *out << "\n";
        }
    }
    // Left empty because SessionOutputs prints the result that ProcessSnapshot returns.
    void SnapshotProcessed(const RecognitionResult&) override {}
};

// A failing ASSERT leaves only this function, so Outputs goes on with the next run and the text is
// then shorter.
void FinderOutputs(std::ostringstream& out, const char* label, const nq::refinder::Solver& solver,
                   const std::vector<framegen::Frame>& frames) {
    for (size_t i = 0; i < frames.size(); ++i) {
        const framegen::Frame& f = frames[i];
        MinImg wrap, rgb;
        // The wrapper takes a mutable pointer, hence the cast; the pixels serve only as the source
        // of the copy below. It borrows them from the frame, so only rgb is freed.
        WrapAlignedBufferWithMinImage(&wrap, const_cast<uint8_t*>(f.pixels.data()), f.width, f.height, 4, TYP_UINT8,
                                      f.stride());
        ASSERT_EQ(CloneDimensionedMinImagePrototype(&rgb, &wrap, 3), 0);
        // Channel dst[k] takes channel src[k]: 0 from 2, 1 from 1, 2 from 0. The first three
        // channels are reversed and the fourth is dropped.
        const int dst[3] = {0, 1, 2}, src[3] = {2, 1, 0};
        ASSERT_EQ(CopyMinImageChannels(&rgb, &wrap, dst, src, 3), 0);
        std::vector<nq::refinder::ResultVariant> results;
        std::vector<std::vector<nq::refinder::Line>> lines;
        // The status is printed and not asserted, so a failing solve is part of the recorded text
        // like any other outcome.
        const int status = solver.Solve(results, lines, rgb);
        FreeMinImage(&rgb);
        out << label << " frame " << i << " status " << status << "\n";
        for (const auto& r : results)
            out << "  variant " << Num(r.score) << " " << Num(r.ratio) << " " << r.accepted << QuadText(r.quad) << "\n";
        for (const auto& family : lines) {
            out << "  lines";
            for (const auto& l : family) out << " " << Num(l.a) << "," << Num(l.b) << "," << Num(l.c);
            out << "\n";
        }
    }
}

// One session takes the frames in order and is reset only after a terminal result, so whatever it
// keeps between frames shapes the recorded text.
void SessionOutputs(std::ostringstream& out, const char* label, const char* bundle,
                    const std::vector<framegen::Frame>& frames, ImageOrientation orientation) {
    // Declared before the session, which holds a pointer to it, so that it is destroyed after the
    // session.
    Recorder recorder;
    recorder.out = &out;
    const auto resources = std::make_shared<InternalDetectionResources>(LocateBundleMainJson(bundle, {}));
    InternalDetectionSession session(resources, SessionSettingsImpl(), &recorder, std::make_shared<SessionsWatcher>());
    for (size_t i = 0; i < frames.size(); ++i) {
        // A copy for each frame, because the same steady frames feed several runs and none may see
        // another's changes.
        std::vector<uint8_t> pixels = frames[i].pixels;
        const framegen::Frame& f = frames[i];
        out << label << " frame " << i << "\n";
        const RecognitionResult r = session.ProcessSnapshot(pixels.data(), pixels.size(), f.width, f.height, f.stride(),
                                                            f.channels, orientation);
        out << "  terminal " << r.IsTerminal() << " type '" << r.GetDocumentType() << "'";
        for (const auto& name : r.GetImageFieldNames()) out << " image " << name;
        out << "\n";
        if (r.IsTerminal()) session.Reset();
    }
}

// The order of the runs, their labels and the frame counts fix the lines of the recorded file, so
// changing one of them calls for a new recording.
std::string Outputs() {
    std::ostringstream out;
    const auto steady = BenchFrames(1280, 720, true, 6);
    const auto unstable = BenchFrames(1280, 720, false, 4);
    for (const char* name : {"refinder_general.json", "refinder_form_id1.json"}) {
        std::ifstream in(std::string(QV_SOURCE_DIR) + "/resources/refinder/" + name);
        std::stringstream text;
        text << in.rdbuf();
        nq::refinder::Configuration cfg;
        // EXPECT and not ASSERT, since a function that returns a string cannot use the fatal form.
        EXPECT_EQ(cfg.ReadFromString(text.str()), 0) << name;
        nq::refinder::Solver solver;
        solver.Configure(cfg);
        FinderOutputs(out, name, solver, steady);
    }
    SessionOutputs(out, "minimal/steady", QV_TRELLID_BUNDLE_MINIMAL_ZIP, steady, ImageOrientation::Landscape);
    SessionOutputs(out, "minimal/unstable", QV_TRELLID_BUNDLE_MINIMAL_ZIP, unstable, ImageOrientation::Landscape);
    SessionOutputs(out, "orientation/steady", QV_TRELLID_BUNDLE_ORIENTATION_ZIP, steady, ImageOrientation::Landscape);
    SessionOutputs(out, "orientation/portrait", QV_TRELLID_BUNDLE_ORIENTATION_ZIP, steady, ImageOrientation::Portrait);
    return out.str();
}

TEST(BenchmarkFrames, OutputsMatchTheRecordedOnes) {
    const std::string now = Outputs();
    const char* record = std::getenv("QV_RECORD_OUTPUTS");
    if (record && std::string(record) == "1") {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the skip, which keeps a recording run from counting as a passed comparison.
        std::ofstream(kRecorded) << now;
        GTEST_SKIP() << "recorded " << kRecorded;
    }
    std::ifstream in(kRecorded);
    ASSERT_TRUE(in) << "no recorded outputs at " << kRecorded;
    std::stringstream was;
    was << in.rdbuf();
    // Line by line, so a failure names the first frame that moved.
    std::istringstream a(was.str()), b(now);
    std::string la, lb, where;
    for (int n = 1; std::getline(a, la); ++n) {
        // Both kinds of heading contain this text, so a later mismatch is reported with the last
        // recorded heading before it.
        if (la.find(" frame ") != std::string::npos) where = la;
        ASSERT_TRUE(std::getline(b, lb)) << "outputs end early at line " << n << " (" << where << ")";
        ASSERT_EQ(la, lb) << "line " << n << " (" << where << ")";
    }
    // The recorded lines are used up here; one more line in the new text means extra output.
    EXPECT_FALSE(std::getline(b, lb)) << "more outputs than recorded";
}

}  // namespace
}  // namespace nq::trellid

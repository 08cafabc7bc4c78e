// trellid-scan: its command line, its JSON lines, and whole runs over generated frames.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "platform/framegen/FrameSequence.h"
#include "tools/trellid-scan/FrameReport.h"
#include "tools/trellid-scan/ScanOptions.h"

namespace trellidscan {
namespace {

namespace fs = std::filesystem;

// The values come back as typed: the mask isn't expanded and no file has to exist. Comparing the
// optional timeout with 2.5 also fails if it is unset.
TEST(ScanOptions, ParsesTheCommandLine) {
    const ScanOptions o = ParseScanOptions({"--bundle", "b.zip", "--mask", "id*", "--orientation", "2", "--timeout",
                                            "2.5", "--out", "outdir", "a.png", "b.png"});
    EXPECT_EQ(o.bundle, "b.zip");
    EXPECT_EQ(o.mask, "id*");
    EXPECT_EQ(o.orientation, 2);
    EXPECT_EQ(o.timeout, 2.5);
    EXPECT_EQ(o.out_dir, "outdir");
    EXPECT_EQ(o.frames, (std::vector<std::string>{"a.png", "b.png"}));
    const ScanOptions v = ParseScanOptions({"--video", "clip.mp4"});
    EXPECT_EQ(v.video, "clip.mp4");
    EXPECT_EQ(v.mask, "*");
    EXPECT_FALSE(v.timeout.has_value());
    EXPECT_TRUE(ParseScanOptions({"--help"}).help);
}

// The cases reach different checks. "-1" and "1x" fail on length, "4" on range, "nan" on
// finiteness, and the empty list only after the loop, for want of input.
TEST(ScanOptions, RefusesMalformedCommandLines) {
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--orientation", "4", "a.png"},
        {"--orientation", "-1", "a.png"},
        {"--orientation", "1x", "a.png"},
        {"--timeout", "0", "a.png"},
        {"--timeout", "abc", "a.png"},
        {"--timeout", "nan", "a.png"},
        {"--bundle"},
        {"--video", "v.mp4", "a.png"},
        {"--frobnicate", "a.png"},
    };
    // EXPECT_THROW lets the loop go on after a failure, and the printed arguments tell which case
    // it was.
    for (const auto& args : bad)
        EXPECT_THROW(ParseScanOptions(args), std::invalid_argument) << ::testing::PrintToString(args);
}

// Compares whole strings, so key order, spacing and number format are all fixed: unset fields
// print as null, and whole numbers keep a decimal, as in 42.0.
TEST(FrameReport, OneJsonLinePerFrame) {
    FrameReport empty;
    empty.frame = 3;
    EXPECT_EQ(FormatFrameReport(empty),
              R"({"frame":3,"quad":null,"accepted":false,"terminal":false,"document_type":null,"focus":0.0})");
    FrameReport full;
    full.frame = 1;
    full.quad = {{{1, 2}, {3.5, 2}, {3.5, 4}, {1, 4}}};
    full.accepted = true;
    full.terminal = true;
    full.document_type = "id-0";
    full.focus = 42;
    EXPECT_EQ(FormatFrameReport(full), R"({"frame":1,"quad":[[1.0,2.0],[3.5,2.0],[3.5,4.0],[1.0,4.0]],"accepted":true,)"
                                       R"("terminal":true,"document_type":"id-0","focus":42.0})");
}

// An exit code of -1 means the command did not end by a normal exit.
struct ToolRun {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the tool with stdout and stderr in files of `dir`.
ToolRun RunTool(const fs::path& dir, const std::vector<std::string>& args) {
    // Single quotes keep the shell from splitting paths at spaces or expanding a mask such as "*".
    std::string command = std::string("'") + TRELLID_SCAN_EXE + "'";
    for (const auto& a : args) command += " '" + a + "'";
    // Each run truncates both files, so several runs can share one folder as long as their output
    // is read before the next.
    command += " >'" + (dir / "out.txt").string() + "' 2>'" + (dir / "err.txt").string() + "'";
    const int status = std::system(command.c_str());
    auto read = [](const fs::path& p) {
        std::ifstream in(p);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    ToolRun run;
    // std::system returns an encoded wait status, not the exit code, so the macros are needed to
    // get at a value such as 2.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = read(dir / "out.txt");
    run.err = read(dir / "err.txt");
    return run;
}

// Gives each test a scratch folder of its own, which holds the generated inputs, the captured
// output and whatever the tool writes.
class TrellidScanRun : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart. Tests within one
        // process reuse the name, which works because TearDown removes the folder.
        dir_ = fs::temp_directory_path() / ("trellid-scan-test-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Steady frames of an upright card, as PNG files.
    std::vector<std::string> WriteFrames(int count) {
        framegen::FrameParams p;
        p.width = 960;
        p.height = 540;
        framegen::Pose pose;
        pose.tilt_deg = 8;
        pose.coverage = 0.6;
        p.pose = pose;
        // The generator arguments are fixed apart from the count, and the expectations on which
        // frame turns terminal depend on them.
        const framegen::FrameSequence seq(11, p, framegen::HandHeld(framegen::SequenceKind::Steady, count));
        std::vector<std::string> paths;
        for (int i = 0; i < count; ++i) {
            // The index gives the names frame0.png, frame1.png and so on. The returned vector
            // keeps that order, which is the order the session sees. A second call in the same
            // test overwrites the files.
            paths.push_back((dir_ / ("frame" + std::to_string(i) + ".png")).string());
            framegen::writePng(seq.frame(i), paths.back());
        }
        return paths;
    }

    fs::path dir_;
};

TEST_F(TrellidScanRun, PrintsJsonLinesAndWritesTheDocumentImage) {
    // The output folder doesn't exist yet, so the test also covers its creation by the tool.
    std::vector<std::string> args = {"--bundle", QV_TRELLID_BUNDLE_MINIMAL_ZIP, "--out", (dir_ / "out").string()};
    for (const auto& f : WriteFrames(3)) args.push_back(f);
    const ToolRun run = RunTool(dir_, args);
    // Stops here on failure and shows the tool's stderr, since the output would not be worth
    // parsing.
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    std::vector<nlohmann::json> reports;
    for (std::string line; std::getline(lines, line);) reports.push_back(nlohmann::json::parse(line));
    // Three frames go in but the second is terminal, so the third gets no line. ASSERT guards the
    // indexing of reports below.
    ASSERT_EQ(reports.size(), 2u) << "the run stops at the first terminal frame:\n" << run.out;
    EXPECT_EQ(reports[0]["frame"], 0);
    // Nothing is reported for the first frame, so its quad is null and not a list of zero corners.
    EXPECT_TRUE(reports[0]["quad"].is_null());
    EXPECT_FALSE(reports[0]["terminal"].get<bool>());
    EXPECT_TRUE(reports[0]["document_type"].is_null());
    EXPECT_EQ(reports[1]["frame"], 1);
    EXPECT_TRUE(reports[1]["terminal"].get<bool>());
    EXPECT_TRUE(reports[1]["accepted"].get<bool>());
    EXPECT_EQ(reports[1]["document_type"], "id-0");
    ASSERT_EQ(reports[1]["quad"].size(), 4u);
    EXPECT_GT(reports[1]["focus"].get<double>(), 0.0);
    // The size bound catches an empty or cut-off file; the picture itself isn't compared.
    EXPECT_GT(fs::file_size(dir_ / "out" / "document.jpg"), 1000u);
}

TEST_F(TrellidScanRun, ReadsTheFramesOfAVideo) {
    // The inner block destroys the writer before the tool starts, which finishes and closes the
    // video file.
    const fs::path video = dir_ / "card.avi";
    {
        // The frame size must equal the 960 by 540 that WriteFrames produces, because the writer
        // is opened for that one size.
        cv::VideoWriter writer(video.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10, cv::Size(960, 540));
        ASSERT_TRUE(writer.isOpened());
        for (const auto& f : WriteFrames(4)) writer.write(cv::imread(f, cv::IMREAD_COLOR));
    }
    const ToolRun run = RunTool(dir_, {"--bundle", QV_TRELLID_BUNDLE_MINIMAL_ZIP, "--video", video.string()});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line, last;
    int count = 0;
    for (; std::getline(lines, line); ++count) last = line;
    // Only a lower bound, unlike the exact count for PNG input: Motion JPEG is lossy, so the
    // pixels differ from the PNG frames and the terminal frame may shift.
    ASSERT_GE(count, 2) << run.out;
    // The last line must be terminal, which tells a finished detection from a video that merely
    // ran out of frames.
    EXPECT_TRUE(nlohmann::json::parse(last)["terminal"].get<bool>()) << run.out;
}

TEST_F(TrellidScanRun, BadFilesGiveAnErrorLineAndFailure) {
    const std::string frame = WriteFrames(1).front();
    // The content begins with the PNG signature, so it can pass for a PNG by its first bytes and
    // still fail to decode. The temporary stream closes at the end of the statement, before any
    // run reads the file.
    std::ofstream(dir_ / "corrupt.png") << "\x89PNG\r\n\x1a\n this is not an image";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* expected;
    };
    // The expected text tells the causes apart, so a case can't pass by failing for another
    // reason. The corrupt frame follows a good one, and the same corrupt file serves as the
    // unreadable video.
    const Case cases[] = {
        {"missing frame", {"--bundle", QV_TRELLID_BUNDLE_MINIMAL_ZIP, (dir_ / "nope.png").string()}, "no such file"},
        {"corrupt frame",
         {"--bundle", QV_TRELLID_BUNDLE_MINIMAL_ZIP, frame, (dir_ / "corrupt.png").string()},
         "not a readable image"},
        {"missing video",
         {"--bundle", QV_TRELLID_BUNDLE_MINIMAL_ZIP, "--video", (dir_ / "nope.mp4").string()},
         "no such file"},
        {"corrupt video",
         {"--bundle", QV_TRELLID_BUNDLE_MINIMAL_ZIP, "--video", (dir_ / "corrupt.png").string()},
         "not a readable video"},
        {"missing bundle", {"--bundle", (dir_ / "nope.zip").string(), frame}, "Failed to load"},
        {"bad option", {"--orientation", "7", frame}, "--orientation"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(dir_, c.args);
        // The table mixes statuses, 2 for the bad option and 1 for failures during the run, so
        // only a nonzero code is required.
        EXPECT_NE(run.exit_code, 0) << c.name;
        // Both error paths in main start their message with this prefix.
        EXPECT_NE(run.err.find("trellid-scan: "), std::string::npos) << c.name << ": " << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << c.name << ": " << run.err;
    }
}

}  // namespace
}  // namespace trellidscan

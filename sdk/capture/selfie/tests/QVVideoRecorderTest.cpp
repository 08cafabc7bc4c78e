// The recorder between the movie output and the MP4 export.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/av/AVError.h"
#include "platform/av/AssetExportSession.h"
#include "platform/av/MovieFileOutput.h"
#include "platform/av/testing/Ffprobe.h"
#include "platform/dispatch/TestRunLoop.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"
#include "sdk/capture/selfie/QVVideoRecorder.h"
#include "sdk/capture/selfie/tests/SelfieTestEnvironment.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/extensions/QVErrorReport.h"

#include <fstream>
#include <mutex>
#include <set>

namespace {

namespace fs = std::filesystem;

// An export that ends as scripted, at once, on the caller's thread.
class ScriptedExport final : public av::AssetExportSession {
public:
    // The base class gets the movie path and a fixed preset; only the outcome differs between
    // scripted exports.
    ScriptedExport(fs::path asset, av::AssetExportSessionStatus status)
        : AssetExportSession(std::move(asset), av::AssetExportPreset::MediumQuality), outcome_(status) {}
    void exportAsynchronously(std::function<void()> completion) override {
        // Failed is the one outcome that carries an error. Cancelled and Completed end with none,
        // which is why the two cases of the failure test expect different values of withError.
        finish(outcome_, outcome_ == av::AssetExportSessionStatus::Failed
                             ? std::optional(av::avError(av::kAVErrorUnknown, "disk full"))
                             : std::nullopt);
        // Called after finish(), so the outcome is already in place when the completion looks at
        // the session.
        completion();
    }

private:
    av::AssetExportSessionStatus outcome_;
};

struct Report {
    std::optional<foundation::Error> error;
    std::string message;
    std::string file;
};

class Recorder : public testing::Test {
protected:
    void SetUp() override {
        // The handler captures the fixture and replaces the current one, so TearDown has to put
        // the previous handler back before the fixture is destroyed.
        previous_ = qv_setErrorReportHandler(
            [this](const auto& error, const std::string& message, const std::string& file, int, const std::string&) {
                // One mutex guards both lists, in case a callback arrives off the test's thread.
                std::lock_guard lock(mutex);
                reports.push_back({error, message, file});
            });
        recorder->convertedSignal().subscribeNext([this](const QVVideoRecorder::ConvertedValue& v) {
            std::lock_guard lock(mutex);
            // An empty value stands for a failed attempt, a set one holds the path of the exported
            // movie.
            converted.push_back(v);
        });
    }
    void TearDown() override { qv_setErrorReportHandler(previous_); }

    // Counts the exports the recorder starts; each ends as `status`.
    void scriptExports(av::AssetExportSessionStatus status) {
        // Replaces the maker but leaves the count alone, so a test may call it several times and
        // check the total. A test that never calls it runs real exports.
        recorder->setExportSessionMaker([this, status](const fs::path& movie) {
            ++exportsStarted;
            return std::make_shared<ScriptedExport>(movie, status);
        });
    }

    dispatch::TestRunLoop loop;
    std::shared_ptr<QVVideoRecorder> recorder = std::make_shared<QVVideoRecorder>();
    std::mutex mutex;
    std::vector<QVVideoRecorder::ConvertedValue> converted;
    std::vector<Report> reports;
    int exportsStarted = 0;
    std::shared_ptr<av::MovieFileOutput> output = av::MovieFileOutput::create();

private:
    QVErrorReportHandler previous_;
};

TEST_F(Recorder, CancelledAndFailedRecordingsAreNotExported) {
    scriptExports(av::AssetExportSessionStatus::Completed);
    const auto error = av::avError(av::kAVErrorNoDataCaptured, "Camera went away");
    // The test writes no file at these paths; this part is about the signal, the report and the
    // export count.
    recorder->captureOutputDidFinishRecording(*output, "/tmp/a.mov", error);
    ASSERT_EQ(converted.size(), 1u);
    EXPECT_FALSE(converted[0]);
    ASSERT_EQ(reports.size(), 1u);
    // The report's text is a fixed prefix followed by the description of the recording error.
    EXPECT_EQ(reports[0].message, "Failed to record Camera went away");
    EXPECT_EQ(reports[0].file, "QVVideoRecorder.cpp");
    EXPECT_EQ(exportsStarted, 0);

    // Once cancelled, a clean end and a failed one are both silent: the counts of 1 below are
    // still those of the first call.
    recorder->setCancelled(true);
    recorder->captureOutputDidFinishRecording(*output, "/tmp/b.mov", std::nullopt);
    recorder->captureOutputDidFinishRecording(*output, "/tmp/c.mov", error);
    EXPECT_EQ(converted.size(), 1u);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(exportsStarted, 0);
}

TEST_F(Recorder, ExportsThatDoNotCompleteAreReportedOnceAndSendAFailure) {
    struct Case {
        av::AssetExportSessionStatus status;
        const char* message;
        bool withError;
    };
    const Case cases[] = {{av::AssetExportSessionStatus::Failed, "Export session failed", true},
                          {av::AssetExportSessionStatus::Cancelled, "Export session was unable to complete", false}};
    const fs::path temp = QVFileCache::instance()->tempDirectoryPath();
    for (const auto& c : cases) {
        // Emptied for each case so that "exactly one" holds per pass. exportsStarted keeps
        // counting and reaches 2 after both cases.
        reports.clear();
        converted.clear();
        scriptExports(c.status);
        const fs::path raw = temp / "a.mov";
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the recorder gets its path. It also gives the emptiness check below
        // something that must be removed.
        std::ofstream(raw) << "raw";
        recorder->captureOutputDidFinishRecording(*output, raw, std::nullopt);
        // The screen restarts on the failure; nothing of the attempt stays behind.
        ASSERT_EQ(converted.size(), 1u);
        EXPECT_FALSE(converted[0]);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].message, c.message);
        EXPECT_EQ(reports[0].error.has_value(), c.withError);
        EXPECT_TRUE(fs::is_empty(temp));
    }
    EXPECT_EQ(exportsStarted, 2);
}

TEST_F(Recorder, ACancelledOrFailedRecordingLeavesNoFile) {
    // Scripted to succeed, so an export started by mistake would show up in the count instead of
    // failing for another reason.
    scriptExports(av::AssetExportSessionStatus::Completed);
    const fs::path temp = QVFileCache::instance()->tempDirectoryPath();
    std::ofstream(temp / "failed.mov") << "raw";
    recorder->captureOutputDidFinishRecording(*output, temp / "failed.mov", av::avError(av::kAVErrorUnknown, "lost"));
    // Set only after the failed recording, so the two calls take different paths: an error without
    // cancellation, then a cancellation without error. One look at the folder at the end covers
    // both.
    recorder->setCancelled(true);
    std::ofstream(temp / "cancelled.mov") << "raw";
    recorder->captureOutputDidFinishRecording(*output, temp / "cancelled.mov", std::nullopt);
    EXPECT_TRUE(fs::is_empty(temp));
    EXPECT_EQ(exportsStarted, 0);
}

// The mean volume of a movie's sound in dB (ffmpeg's volumedetect); -1000 when there is none.
double meanVolumeDb(const fs::path& movie) {
    // ffmpeg prints the volumedetect result on stderr, which popen does not read, hence the
    // redirection. The null output discards the decoded sound, and the mapping picks the first
    // audio stream.
    const std::string command =
        "ffmpeg -hide_banner -nostats -i '" + movie.string() + "' -map 0:a:0 -af volumedetect -f null - 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1000;
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
    const auto at = out.find("mean_volume: ");
    // 13 is the length of "mean_volume: ". atof stops at the first character that is no part of a
    // number, so "-3.0 dB" gives -3.0.
    return at == std::string::npos ? -1000 : std::atof(out.c_str() + at + 13);
}

TEST_F(Recorder, TwoRecordingsBecomeTwoMp4FilesInTheTempFolder) {
    selfietest::installFrontCamera({{0, 0}, {10, 0}, {-10, 0}});
    const auto tracker = QVRLFaceTracker::create();
    tracker->prepareForRecording();
    ASSERT_TRUE(tracker->session() && tracker->movieOutput() && tracker->captureVideoPreviewLayer());
    EXPECT_TRUE(tracker->session()->isRunning());
    const fs::path temp = QVFileCache::instance()->tempDirectoryPath();

    // The frame counts set the expected lengths: 45 steps of 33,333 µs make 1.499985 s and 75 make
    // 2.499975 s, checked below as 1.5 and 2.5.
    for (const int frames : {45, 75}) {
        const auto movie = tracker->startRecordingAt(temp, recorder);
        ASSERT_TRUE(movie);
        EXPECT_EQ(movie->parent_path(), temp);
        EXPECT_EQ(movie->extension(), ".mov");
        EXPECT_FALSE(tracker->startRecordingAt(temp, recorder));  // one recording at a time
        for (int i = 0; i < frames; ++i) {
            // Frames are pumped by hand, each followed by one frame's worth of time on the loop.
            tracker->session()->pumpFrame();
            loop.advance(std::chrono::microseconds(33'333));
        }
        tracker->stopRecording();
        // The order matters: the export starts from the finished recording, so waiting for exports
        // first could find none pending and return too early.
        tracker->movieOutput()->waitUntilFinished();
        av::waitForPendingExports();
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(converted.size(), 2u);
    ASSERT_TRUE(converted[0] && converted[1]);
    // Both recordings share a folder, so equal names would let the second export replace the
    // first.
    EXPECT_NE(*converted[0], *converted[1]);
    const double expected[] = {1.5, 2.5};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(converted[i]->parent_path(), temp);
        EXPECT_EQ(converted[i]->extension(), ".mp4");
        const auto probe = avtest::ffprobe(*converted[i]);
        ASSERT_TRUE(probe) << *converted[i];
        EXPECT_NE(probe->format.find("mp4"), std::string::npos);
        // The camera delivers 360 by 640; the export scales both sides by 0.75, which keeps the
        // 9:16 shape.
        EXPECT_EQ(probe->width, 270);
        EXPECT_EQ(probe->height, 480);
        EXPECT_NEAR(probe->duration, expected[i], 0.05);
        EXPECT_EQ(probe->audioCodec, "aac");
        // The sound is the microphone's 440 Hz tone, not silence (about -3 dB; silence is -91).
        EXPECT_GT(meanVolumeDb(*converted[i]), -30) << *converted[i];
    }
    // The exported files alone: each raw recording went once exported.
    std::size_t files = 0;
    // An MP4 adds 1 and anything else 100, so a total of 2 proves two MP4 files and nothing more;
    // one leftover .mov would make it 102.
    for (const auto& entry : fs::directory_iterator(temp)) files += entry.path().extension() == ".mp4" ? 1 : 100;
    EXPECT_EQ(files, 2u);
    EXPECT_TRUE(reports.empty());
}

}  // namespace

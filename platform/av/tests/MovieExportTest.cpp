// Movie recording and MP4 export, checked with ffprobe.
#include <gtest/gtest.h>

#include "platform/av/AVError.h"
#include "platform/av/AssetExportSession.h"
#include "platform/av/AudioSource.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/FaceFrameSource.h"
#include "platform/av/MovieFileOutput.h"
#include "platform/av/detail/MovieCodec.h"
#include "platform/av/testing/Ffprobe.h"
#include "platform/dispatch/TestRunLoop.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <malloc.h>

namespace av {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the reports and keeps the last result, so a test can tell a missing report from a
// repeated one.
struct Recorded final : CaptureFileOutputRecordingDelegate {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::optional<foundation::Error> error;
    fs::path url;
    void captureOutputDidStartRecording(MovieFileOutput&, const fs::path&) override { ++started; }
    void captureOutputDidFinishRecording(MovieFileOutput&, const fs::path& u,
                                         const std::optional<foundation::Error>& e) override {
        url = u;
        error = e;
        // Raised last: a thread that first sees the new count also sees the url and error stored
        // before it, though those two are plain fields.
        ++finished;
    }
};

// A running session with a drawn face as camera, a steady tone as microphone and a movie output.
// Frames come only when a test pumps them, and time moves only when it advances the loop.
class MovieRig : public testing::Test {
protected:
    void SetUp() override {
        CaptureSession::setDefaultFrameInterval(dispatch::Duration::zero());
        dir = fs::temp_directory_path() / ("qv-movie-" + std::to_string(::getpid()));
        // The name holds the process id alone, so the tests of one process share it and each
        // clears what may be left there.
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto camera = CaptureDevice::camera("front", "Front", DevicePosition::Front, [](foundation::Error*) {
            return makeSyntheticFaceSource({.width = 360, .height = 640, .poses = {{0, 0}, {15, 0}, {-15, 5}}});
        });
        session = CaptureSession::create();
        session->addInput(CaptureDeviceInput::create(camera));
        // Kept as a member so that a test can take the microphone out of the session again.
        microphone = CaptureDeviceInput::create(CaptureDevice::microphone(
            "mic", "Microphone", [](foundation::Error*) { return makeToneAudioSource(440, 0.3); }));
        session->addInput(microphone);
        session->addOutput(output);
        // Done after addOutput and before the session starts, so the first frame is already
        // upright and the files come out 360 x 640.
        output->connectionWithMediaType(MediaType::Video)->setVideoOrientation(VideoOrientation::Portrait);
        session->startRunning();
    }
    void TearDown() override {
        // The session stops before its directory goes, so no recording is still fed while its
        // files are removed.
        session->stopRunning();
        fs::remove_all(dir);
    }

    // Records `frames` frames, 1/30 s apart in virtual time.
    std::shared_ptr<Recorded> record(const fs::path& file, int frames) {
        auto delegate = std::make_shared<Recorded>();
        output->startRecordingToOutputFileURL(file, delegate);
        for (int i = 0; i < frames; ++i) {
            session->pumpFrame();
            // The clock moves after each frame, so the first is at time 0 and the last has its
            // full length too: 60 frames give 60 * 33,333 = 1,999,980 microseconds, the 2.0 s the
            // test expects.
            loop.advance(std::chrono::microseconds(33'333));
        }
        output->stopRecording();
        // Blocks until the file is finished and reported, so callers may look at the delegate and
        // the file at once.
        output->waitUntilFinished();
        return delegate;
    }

    // Made before SetUp runs and destroyed after the session and output, which work on its clock
    // and queue.
    dispatch::TestRunLoop loop;
    fs::path dir;
    std::shared_ptr<CaptureSession> session;
    std::shared_ptr<CaptureDeviceInput> microphone;
    std::shared_ptr<MovieFileOutput> output = MovieFileOutput::create();
};

// Root mean square of a movie's sound.
double soundLevel(const fs::path& movie) {
    std::vector<float> samples;
    foundation::Error error;
    // An unreadable or empty sound track counts as level 0, which fails the level checks and
    // avoids a division by zero. A sine of amplitude 0.3 gives 0.3 / sqrt(2) = 0.212.
    if (!detail::readMovieAudio(movie, samples, &error) || samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

// The mask keeps the set-id and sticky bits along with the usual nine, so comparing with the
// owner's read and write is exact.
fs::perms modeOf(const fs::path& file) { return fs::status(file).permissions() & fs::perms::mask; }

TEST_F(MovieRig, RecordingThenMediumExportGiveMoviesOfTheRecordedLengthAndPresetSize) {
    const auto movie = dir / "take.mov";
    std::ofstream(movie) << "an earlier take";
    // The earlier file is executable by its owner and readable by everyone. The mode check at the
    // end shows that the new recording does not take these permissions over.
    fs::permissions(movie, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    const auto recorded = record(movie, 60);
    // Read before the error: the count tells that the report came, without which an empty error
    // would prove nothing.
    ASSERT_EQ(recorded->finished.load(), 1);
    EXPECT_EQ(recorded->started.load(), 1);
    ASSERT_FALSE(recorded->error) << recorded->error->localizedDescription();
    EXPECT_FALSE(output->isRecording());
    const auto mov = avtest::ffprobe(movie);
    ASSERT_TRUE(mov);
    EXPECT_NE(mov->format.find("mov"), std::string::npos);
    EXPECT_EQ(mov->codec, "mpeg4");
    EXPECT_EQ(mov->width, 360);
    EXPECT_EQ(mov->height, 640);
    EXPECT_NEAR(mov->duration, 2.0, 0.05);
    // The microphone's sound, as long as the pictures (a 0.3 sine: level 0.21).
    EXPECT_EQ(mov->audioCodec, "aac");
    // AAC stores sound in blocks of a fixed number of samples, so its end need not fall exactly on
    // the last picture's; hence a wider margin than for the pictures.
    EXPECT_NEAR(mov->audioDuration, mov->duration, 0.1);
    EXPECT_NEAR(soundLevel(movie), 0.21, 0.03);

    auto exporter = AssetExportSession::create(movie, AssetExportPreset::MediumQuality);
    exporter->setOutputURL(dir / "take.mp4");
    exporter->setOutputFileType(FileType::MPEG4);
    std::atomic<int> completions{0};
    exporter->exportAsynchronously([&] { ++completions; });
    // The export runs in the background, so status, completion count and file are looked at only
    // after this wait.
    waitForPendingExports();
    EXPECT_EQ(completions.load(), 1);
    ASSERT_EQ(exporter->status(), AssetExportSessionStatus::Completed);
    const auto mp4 = avtest::ffprobe(dir / "take.mp4");
    ASSERT_TRUE(mp4);
    EXPECT_NE(mp4->format.find("mp4"), std::string::npos);
    EXPECT_TRUE(mp4->codec == "h264" || mp4->codec == "mpeg4") << mp4->codec;
    // The height sets the scale: 480 / 640 = 0.75, and 360 * 0.75 = 270.
    EXPECT_EQ(mp4->width, 270);  // 360 x 640 fitted into 360 x 480
    EXPECT_EQ(mp4->height, 480);
    EXPECT_NEAR(mp4->duration, 2.0, 0.05);
    EXPECT_EQ(mp4->audioCodec, "aac");
    EXPECT_NEAR(mp4->audioDuration, mp4->duration, 0.1);
    EXPECT_NEAR(soundLevel(dir / "take.mp4"), 0.21, 0.03);
    // The applicant's recordings are readable by the user only.
    const auto userOnly = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(modeOf(movie), userOnly);
    EXPECT_EQ(modeOf(dir / "take.mp4"), userOnly);
}

// Frames whose capture times jitter around the camera's pace (one time repeated, two frames left
// out): both the recording and its MP4 carry strictly increasing stamps in each stream, declare
// the camera's 30 a second, and FFmpeg's decoder finds nothing to report.
TEST_F(MovieRig, JitteredCaptureTimesGiveAStrictlyIncreasingTimeLineAtTheCamerasRate) {
    const auto movie = dir / "jitter.mov";
    auto delegate = std::make_shared<Recorded>();
    output->startRecordingToOutputFileURL(movie, delegate);
    // One round lasts 267,999 microseconds, about eight camera periods for seven frames. Its
    // frames fall at 0, 21,000, 68,000, 101,333, 101,333, 201,333 and 231,333: the 0 step repeats
    // a time and the 100,000 step spans three periods.
    const int steps[] = {21'000, 47'000, 33'333, 0, 100'000, 30'000, 36'666};  // microseconds
    // 63 frames are nine whole rounds, so each kind of step comes up nine times.
    for (int i = 0; i < 63; ++i) {
        session->pumpFrame();
        loop.advance(std::chrono::microseconds(steps[i % std::size(steps)]));
    }
    output->stopRecording();
    output->waitUntilFinished();
    ASSERT_FALSE(delegate->error) << delegate->error->localizedDescription();

    auto exporter = AssetExportSession::create(movie, AssetExportPreset::MediumQuality);
    exporter->setOutputURL(dir / "jitter.mp4");
    exporter->setOutputFileType(FileType::MPEG4);
    // The completion may be empty; the test relies on the wait and the status instead.
    exporter->exportAsynchronously({});
    waitForPendingExports();
    ASSERT_EQ(exporter->status(), AssetExportSessionStatus::Completed);

    // Both files go through the same checks, because the export writes stamps of its own and could
    // spoil a good recording or hide a bad one.
    for (const auto& file : {movie, dir / "jitter.mp4"}) {
        SCOPED_TRACE(file.filename().string());
        const auto errors = avtest::decodeErrors(file);
        // No value means ffmpeg did not run, an empty string that it ran and reported nothing.
        // Without this check the two could be confused.
        ASSERT_TRUE(errors) << "ffmpeg did not run";
        EXPECT_EQ(*errors, "");
        const auto probe = avtest::ffprobe(file);
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->frameRate, "30/1");
        EXPECT_EQ(probe->averageFrameRate, "30/1");
        const auto times = avtest::packetTimes(file);
        for (const char* kind : {"video", "audio"}) {
            const auto it = times.find(kind);
            // More than ten packets are required, so that the comparison below cannot pass on a
            // stream that is nearly empty.
            ASSERT_TRUE(it != times.end() && it->second.size() > 10) << kind;
            for (std::size_t i = 1; i < it->second.size(); ++i)
                ASSERT_GT(it->second[i], it->second[i - 1]) << kind << " packet " << i;
        }
    }
}

// The delegate hears of the end without ever hearing of a start, although ten frames are pumped. A
// caller therefore cannot count on a start before each finish.
TEST_F(MovieRig, WithoutAMicrophoneNothingIsRecordedAndTheErrorSaysWhy) {
    session->removeInput(microphone);
    const auto silent = record(dir / "mute.mov", 10);
    ASSERT_EQ(silent->finished.load(), 1);
    EXPECT_EQ(silent->started.load(), 0);
    ASSERT_TRUE(silent->error);
    EXPECT_EQ(silent->error->code(), kAVErrorDeviceNotConnected);
    EXPECT_NE(silent->error->localizedDescription().find("microphone"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "mute.mov"));
}

TEST_F(MovieRig, RecordingEndsAreReportedOnceAndOnlyForRecordingsThatStarted) {
    // No frame before the stop: an error, no file.
    const auto empty = record(dir / "empty.mov", 0);
    // Start and stop with nothing pumped between them still give one report, so whoever waits for
    // the end gets an answer.
    ASSERT_EQ(empty->finished.load(), 1);
    ASSERT_TRUE(empty->error);
    EXPECT_EQ(empty->error->code(), kAVErrorNoDataCaptured);

    // A second start while recording is ignored: one file, one report.
    auto first = std::make_shared<Recorded>();
    // The second delegate belongs to the ignored start and must hear nothing, not even an error.
    // The output's URL stays that of the first recording.
    auto second = std::make_shared<Recorded>();
    output->startRecordingToOutputFileURL(dir / "a.mov", first);
    output->startRecordingToOutputFileURL(dir / "b.mov", second);
    EXPECT_EQ(output->outputFileURL(), dir / "a.mov");
    session->pumpFrame();
    output->stopRecording();
    // A repeated stop must not produce a second report, which the count of 1 below would show.
    output->stopRecording();
    output->waitUntilFinished();
    EXPECT_EQ(first->finished.load(), 1);
    EXPECT_EQ(second->finished.load(), 0);
    EXPECT_FALSE(fs::exists(dir / "b.mov"));

    // An output outside a session records nothing and never calls its delegate.
    auto loose = MovieFileOutput::create();
    auto unheard = std::make_shared<Recorded>();
    loose->startRecordingToOutputFileURL(dir / "c.mov", unheard);
    EXPECT_FALSE(loose->isRecording());
    loose->stopRecording();
    loose->waitUntilFinished();
    // Neither count goes below zero, so a sum of 0 means both are 0.
    EXPECT_EQ(unheard->finished.load() + unheard->started.load(), 0);
}

TEST_F(MovieRig, ExportsThatCannotFinishSayWhy) {
    std::ofstream(dir / "junk.mov") << "not a movie";
    struct Case {
        fs::path asset;
        bool withOutput;
        bool cancel;
        AssetExportSessionStatus status;
    };
    // The third row fails for want of an output URL. The last has the same unreadable asset as the
    // first, yet ends as cancelled: a cancel before the start wins over the failure that reading
    // the asset would give.
    const Case cases[] = {
        {dir / "junk.mov", true, false, AssetExportSessionStatus::Failed},
        {dir / "missing.mov", true, false, AssetExportSessionStatus::Failed},
        {dir / "junk.mov", false, false, AssetExportSessionStatus::Failed},
        {dir / "junk.mov", true, true, AssetExportSessionStatus::Cancelled},
    };
    for (const auto& c : cases) {
        auto exporter = AssetExportSession::create(c.asset, AssetExportPreset::MediumQuality);
        if (c.withOutput) exporter->setOutputURL(dir / "out.mp4");
        if (c.cancel) exporter->cancelExport();
        exporter->exportAsynchronously({});
        waitForPendingExports();
        EXPECT_EQ(exporter->status(), c.status) << c.asset;
        // Only a failure carries an error; a cancelled export leaves it empty, so callers must
        // look at the status to tell that from success.
        EXPECT_EQ(exporter->error().has_value(), c.status == AssetExportSessionStatus::Failed) << c.asset;
        // All rows share this output path, so a file left by one would also show in the rows after
        // it.
        EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    }
}

// swscale's vector code reads and writes past the end of a row: buffers sized exactly to the
// picture were overrun, which only an optimised build without sanitizers showed (a heap abort).
TEST(MovieCodec, FramesWrittenAndReadBackStayInsideTheirBuffers) {
    // Large blocks from the heap rather than from their own mappings, so an overrun meets the
    // allocator's bookkeeping at once (a sanitizer's allocator ignores this and checks by itself).
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    const fs::path file = fs::temp_directory_path() / ("qv-codec-" + std::to_string(::getpid()) + ".mov");
    foundation::Error error;
    {
        // The block ends the writer's life before the reader opens the same file.
        auto writer = detail::MovieWriter::open(file, {.width = 360, .height = 640}, &error);
        ASSERT_TRUE(writer) << error.localizedDescription();
        Frame frame;
        frame.width = 360;
        frame.height = 640;
        for (int i = 0; i < 10; ++i) {
            // Each picture is one flat value, from 0 up to 20 * 9 = 180, which still fits a byte.
            // The size follows the frame's own stride.
            frame.bgra.assign(static_cast<size_t>(frame.stride()) * frame.height, static_cast<std::uint8_t>(20 * i));
            ASSERT_TRUE(writer->write(frame, i * 33'333, &error)) << error.localizedDescription();
        }
        // finish returns an error or nothing, so false here means success.
        ASSERT_FALSE(writer->finish());
    }
    auto reader = detail::MovieReader::open(file, &error);
    ASSERT_TRUE(reader) << error.localizedDescription();
    Frame frame;
    std::int64_t micros = 0;
    int frames = 0;
    std::vector<std::unique_ptr<std::uint8_t[]>> after;
    while (reader->next(frame, micros)) {
        ++frames;
        // Exactly 360 * 640 * 4 = 921,600 bytes: any extra room the conversion needs must not show
        // in the frame's size.
        EXPECT_EQ(frame.bgra.size(), 360u * 640u * 4u);
        after.emplace_back(new std::uint8_t[4096]);  // allocates past the frame's block
        frame.bgra = {};
    }
    // The loop just ends when next returns false, so the count is what shows that no picture was
    // lost.
    EXPECT_EQ(frames, 10);
    fs::remove(file);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

// A movie cut short in the middle of its pictures reads as a broken file, not as a shorter movie.
TEST(MovieCodec, AReadErrorInTheMiddleFailsTheExportAndLeavesNoFile) {
    const fs::path dir = fs::temp_directory_path() / ("qv-cut-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path movie = dir / "cut.mp4";
    foundation::Error error;
    {
        // The index first, so the cut file still opens and lists every picture.
        auto writer = detail::MovieWriter::open(
            movie, {.container = "mp4", .width = 64, .height = 64, .fastStart = true}, &error);
        ASSERT_TRUE(writer) << error.localizedDescription();
        Frame frame;
        frame.width = frame.height = 64;
        for (int i = 0; i < 60; ++i) {
            frame.bgra.assign(64 * 64 * 4, 0);
            // The value changes with the place and the picture and wraps at 256, for example 2 * 7
            // + 1 * 13 = 27 for byte 2 of picture 1. Pictures that differ give the encoder real
            // data to store, which the cut can then fall into.
            for (size_t p = 0; p < frame.bgra.size(); ++p) frame.bgra[p] = static_cast<std::uint8_t>(p * 7 + i * 13);
            ASSERT_TRUE(writer->write(frame, i * 33'333, &error));
        }
        ASSERT_FALSE(writer->finish());
    }
    // Keeps the first 60 percent. The multiplication has to come first, as 6 / 10 alone is 0 in
    // whole numbers.
    fs::resize_file(movie, fs::file_size(movie) * 6 / 10);
    auto exporter = AssetExportSession::create(movie, AssetExportPreset::LowQuality);
    exporter->setOutputURL(dir / "out.mp4");
    exporter->setOutputFileType(FileType::MPEG4);
    exporter->exportAsynchronously({});
    waitForPendingExports();
    // Pictures before the cut can still be read, but a partial export must not pass for a complete
    // one: the status is failed, an error is set and the output file is gone.
    EXPECT_EQ(exporter->status(), AssetExportSessionStatus::Failed);
    EXPECT_TRUE(exporter->error());
    EXPECT_FALSE(fs::exists(dir / "out.mp4"));
    fs::remove_all(dir);
}

TEST(ExportGeometry, FitsThePresetBoxWithoutEnlarging) {
    struct Case {
        AssetExportPreset preset;
        int w, h;
        ExportGeometry expected;
    };
    // The box turns with the picture. 720 x 1280 goes into 360 x 480 at min(0.5, 0.375), giving
    // 270 x 480; 1920 x 1080 goes into 480 x 360 at 0.25, giving 480 x 270. 320 x 240 already fits
    // and keeps its size. The bit rate depends on the preset alone, even for the small picture.
    const Case cases[] = {
        {AssetExportPreset::MediumQuality, 720, 1280, {270, 480, 700'000}},
        {AssetExportPreset::MediumQuality, 1920, 1080, {480, 270, 700'000}},
        {AssetExportPreset::MediumQuality, 320, 240, {320, 240, 700'000}},
        {AssetExportPreset::LowQuality, 640, 480, {192, 144, 256'000}},
    };
    for (const auto& c : cases) {
        const auto g = exportGeometry(c.preset, c.w, c.h);
        EXPECT_EQ(g.width, c.expected.width) << c.w << "x" << c.h;
        EXPECT_EQ(g.height, c.expected.height) << c.w << "x" << c.h;
        EXPECT_EQ(g.bitRate, c.expected.bitRate);
    }
}

TEST(FaceFrameSource, TurnsTheDrawnFaceAndItsLandmarksByTheScript) {
    foundation::Error error;
    // Two poses, 0 and 30 degrees of turn. The third frame starts the script again, so it must
    // match the first byte for byte and differ from the second.
    auto source = makeFrameSource("face:0,30", &error);
    ASSERT_TRUE(source);
    const auto ahead = source->nextFrame();
    const auto turned = source->nextFrame();
    const auto again = source->nextFrame();
    ASSERT_TRUE(ahead && turned && again);
    EXPECT_EQ(ahead->width, 1280);  // sensor orientation: a portrait connection turns it upright
    EXPECT_EQ(ahead->height, 720);
    EXPECT_NE(ahead->bgra, turned->bgra);
    EXPECT_EQ(ahead->bgra, again->bgra);

    // The landmarks are asked for at the upright size, 720 x 1280, while the frames above are 1280
    // x 720.
    const auto straight = syntheticFaceLandmarks(720, 1280, {0, 0});
    const auto right = syntheticFaceLandmarks(720, 1280, {30, 0});
    // Checked before point 30 is used, which a shorter list might not have.
    ASSERT_EQ(straight.size(), 68u);
    EXPECT_GT(right[30].first, straight[30].first);  // the nose tip follows the turn
    // Even at the 30 degree turn all points must lie strictly inside the picture, so none is cut
    // off at its border.
    for (const auto& [x, y] : right) {
        EXPECT_GT(x, 0);
        EXPECT_LT(x, 720);
        EXPECT_GT(y, 0);
        EXPECT_LT(y, 1280);
    }
    // A pose that is not a number refuses the whole description rather than falling back to a face
    // looking ahead.
    EXPECT_FALSE(makeFrameSource("face:left", &error));
}

}  // namespace
}  // namespace av

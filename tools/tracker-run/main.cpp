// qv-tracker-run: the document tracker on a capture session, the way a host's camera drives it.
//
//  1. Real time: a video file (written from a generated hand-held sequence unless --source is
//     given) plays as the camera at --fps; frames that arrive while the tracker still works on
//     one are dropped by the video output. Prints the frames delivered, processed and dropped and
//     the time to the terminal result.
//  2. Long run: --frames frames pumped one at a time, each waited for, recognition restarted after
//     every terminal result. Prints the resident set every tenth of the run and the peak.
//
// Exit status 1 when the real-time run over the card gets no terminal result within --timeout
// seconds or the highest resident set of the long run's second half exceeds that of its first
// half by more than --max-growth-mb (each sampled every tenth of the run). With --scene empty nothing is found: the
// long run is one session.
#include "platform/av/CaptureSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/framegen/FrameSequence.h"
#include "plugins/documenttracker/Core/TrellidRecognitionCore.h"
#include "plugins/documenttracker/Implementation/TrellidRecognitionResult.h"
#include "plugins/documenttracker/TrellidReader.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::string source;       // a frame-source description; empty: a generated video file
    bool emptyScene = false;  // the generated video shows no document: one session the whole run
    double fps = 30;
    int frames = 2000;
    double timeout = 30;
    double maxGrowthMb = 16;
    fs::path dataZip = QV_TRACKER_DATA_ZIP;
    bool help = false;
};

// The reader with a count of the frames whose result reached the main thread.
class CountingReader final : public TrellidReader {
public:
    static std::shared_ptr<CountingReader> create(std::shared_ptr<TrellidRecognitionCore> core) {
        std::shared_ptr<CountingReader> reader(new CountingReader(std::move(core)));
        reader->init();
        return reader;
    }
    void trellidVideoProcessingEngineDidRecognizeResult(const TrellidRecognitionResult& result,
                                                        const TrellidSampleBuffer& buffer) override {
        ++processed;
        TrellidReader::trellidVideoProcessingEngineDidRecognizeResult(result, buffer);
    }
    std::atomic<int> processed{0};

private:
    explicit CountingReader(std::shared_ptr<TrellidRecognitionCore> core) : TrellidReader(std::move(core)) {}
};

// "VmRSS" or "VmHWM" of this process, in kB.
long statusKb(std::string_view key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':')
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return -1;
}

// A hand-held card (or the scene without it), 1280 x 720, as a video file the camera plays.
fs::path writeVideo(const fs::path& dir, int length, bool empty) {
    const fs::path file = dir / "hand-held.avi";
    framegen::FrameParams params;
    params.pose = framegen::Pose{0, 0, 0, 0.6, 0.5, 0.5};
    params.degradation.noise_sigma = 3;
    const framegen::FrameSequence sequence(
        7, params, framegen::HandHeld(empty ? framegen::SequenceKind::Empty : framegen::SequenceKind::Steady, length));
    cv::VideoWriter writer(file.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                           cv::Size(params.width, params.height));
    for (int i = 0; i < length; ++i) {
        const framegen::Frame f = sequence.frame(i);
        cv::Mat bgra(f.height, f.width, CV_8UC4, const_cast<std::uint8_t*>(f.pixels.data()),
                     static_cast<std::size_t>(f.stride()));
        cv::Mat bgr;
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        writer.write(bgr);
    }
    return file;
}

std::shared_ptr<av::CaptureSession> cameraSession(const std::string& source, dispatch::Duration interval) {
    const auto camera =
        av::CaptureDevice::camera("back", "Back Camera", av::DevicePosition::Back,
                                  [source](foundation::Error* error) { return av::makeFrameSource(source, error); });
    foundation::Error error;
    const auto input = av::CaptureDeviceInput::create(camera, &error);
    if (!input) {
        std::fprintf(stderr, "cannot open %s: %s\n", source.c_str(), error.description().c_str());
        return nullptr;
    }
    auto session = av::CaptureSession::create();
    session->setFrameInterval(interval);
    session->addInput(input);
    return session;
}

constexpr const char* kUsage =
    "usage: qv-tracker-run [--source DESCRIPTION | --scene card|empty] [--fps N] [--frames N] [--timeout S] "
    "[--max-growth-mb MB] [--data-zip DIR]\n"
    "Runs the document tracker plug-in's front end over a camera source (a frame-source description, or\n"
    "a video of the synthetic scene with or without its card) and prints what it reports.\n"
    "Exit status: 0 as expected, 1 a failed check, 2 bad options.\n";

// Answers the problem with the arguments; empty when they are fine.
std::string parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            o.help = true;
            return {};
        }
        static const char* const kValued[] = {"--source", "--fps",           "--frames",  "--timeout",
                                              "--scene",  "--max-growth-mb", "--data-zip"};
        if (std::none_of(std::begin(kValued), std::end(kValued), [&](const char* n) { return a == n; }))
            return "unknown option " + a;
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) return a + " needs a value";
        if (a == "--source")
            o.source = v;
        else if (a == "--fps")
            o.fps = std::atof(v);
        else if (a == "--frames")
            o.frames = std::atoi(v);
        else if (a == "--timeout")
            o.timeout = std::atof(v);
        else if (a == "--max-growth-mb")
            o.maxGrowthMb = std::atof(v);
        else if (a == "--data-zip")
            o.dataZip = v;
        else if (std::string_view(v) == "card" || std::string_view(v) == "empty")
            o.emptyScene = std::string_view(v) == "empty";
        else
            return "--scene takes card or empty";
    }
    if (!(o.fps > 0 && o.frames >= 10 && o.timeout > 0))
        return "--fps and --timeout must be positive, --frames at least 10";
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const std::string problem = parse(argc, argv, o); !problem.empty()) {
        std::fprintf(stderr, "qv-tracker-run: %s\n%s", problem.c_str(), kUsage);
        return 2;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    dispatch::MainQueue::bindMainThread();
    const fs::path temp = fs::temp_directory_path() / ("qv-tracker-run-" + std::to_string(::getpid()));
    fs::create_directories(temp);
    if (o.source.empty()) o.source = "video:" + writeVideo(temp, 90, o.emptyScene).string();
    auto& loop = dispatch::RunLoop::main();
    int status = 0;

    const auto reader = CountingReader::create(std::make_shared<TrellidRecognitionCore>(o.dataZip));
    std::atomic<int> terminals{0};
    const auto handler = [&](bool) { ++terminals; };

    // 1. Real time.
    {
        const auto interval = std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(1 / o.fps));
        const auto session = cameraSession(o.source, interval);
        if (!session) return 2;
        reader->setTrellidMasks({"document"});
        reader->setupForSession(session, nullptr, handler);
        reader->startRecognition();
        const auto output = reader->videoOutputs().at(0);
        const auto start = Clock::now();
        session->startRunning();
        const bool done =
            loop.runUntil([&] { return terminals > 0; },
                          std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(o.timeout)));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        session->stopRunning();
        loop.runUntil([] { return false; }, std::chrono::milliseconds(200));  // the frame in flight
        const long delivered = session->framesDelivered();
        const long dropped = output->droppedFrameCount();
        std::printf("real time: source %s at %.0f fps\n", o.source.c_str(), o.fps);
        std::printf("  terminal result: %s after %.2f s\n", done ? "yes" : "NO", seconds);
        // A frame is either taken at once or dropped: none waits behind another.
        std::printf("  camera frames %ld: processed %d, dropped late %ld, refused after the result %ld\n", delivered,
                    reader->processed.load(), dropped, delivered - dropped - reader->processed.load());
        std::printf("  processing rate %.1f frames/s against a camera of %.0f\n", reader->processed / seconds, o.fps);
        if (!done && !o.emptyScene) status = 1;
        reader->setTrellidMasks({});
        session->removeOutput(output);
    }

    // 2. Long run.
    {
        const auto session = cameraSession(o.source, dispatch::Duration::zero());
        if (!session) return 2;
        reader->processed = 0;
        terminals = 0;
        reader->setTrellidMasks({"document"});
        reader->setupForSession(session, nullptr, handler);
        reader->startRecognition();
        session->startRunning();
        const int tenth = o.frames / 10;
        long earlyPeak = 0, latePeak = 0;  // the highest resident set of tenths 1-5 and 6-10
        std::printf("long run: %d frames, recognition restarted after each terminal result\n", o.frames);
        const auto output = reader->videoOutputs().at(0);
        for (int i = 1; i <= o.frames; ++i) {
            const int before = terminals;
            // The output may still be finishing the last frame and drop this one: pump again.
            while (reader->processed < i) {
                const auto dropped = output->droppedFrameCount();
                session->pumpFrame();
                loop.runUntil([&] { return reader->processed >= i || output->droppedFrameCount() != dropped; },
                              std::chrono::seconds(10));
            }
            if (terminals != before) reader->startRecognition();
            if (i % tenth == 0) {
                const long rss = statusKb("VmRSS");
                long& peak = i <= 5 * tenth ? earlyPeak : latePeak;
                peak = std::max(peak, rss);
                std::printf("  frame %5d  resident %7.1f MB  sessions ended %d\n", i, rss / 1024.0, terminals.load());
            }
        }
        const double growth = (latePeak - earlyPeak) / 1024.0;
        std::printf("  peak resident %.1f MB; highest of the second half against frames %d-%d: %+.1f MB (%s)\n",
                    statusKb("VmHWM") / 1024.0, tenth, 5 * tenth, growth, growth <= o.maxGrowthMb ? "flat" : "GROWING");
        if (growth > o.maxGrowthMb) status = 1;
        reader->setTrellidMasks({});
        session->stopRunning();
    }
    std::error_code ec;
    fs::remove_all(temp, ec);
    return status;
}

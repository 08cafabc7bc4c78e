// Whole detection lists on the benchmark's scenes: the same for every TBB thread limit and for
// sequential calls, and the same as the lists recorded in data/scan_results.txt (count and hash
// per case). With OBJED_RECORD_SCAN_RESULTS set the test writes that file instead of reading it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/objed/Detector.h"
#include "engine/objed/proto/classifier.pb.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/utils/ThreadLimit.h"
#include "platform/framegen/FrameGenerator.h"
#include "platform/minimg/MinImg.h"
#include "tools/objed-cascade/CascadeConverter.h"

namespace objed {
namespace {

// Window side in pixels for the hand-built cascade, and the base of the lazy detector's raw steps.
constexpr int kWindow = 24;
const char* const kResultsFile = QV_TEST_DATA_DIR "/scan_results.txt";

// Lets a unique_ptr hand detectors back through Detector::destroy instead of delete.
struct DetectorDeleter {
    void operator()(Detector* d) const { Detector::destroy(d); }
};
using DetectorPtr = std::unique_ptr<Detector, DetectorDeleter>;

// A seeded card scene in grey, as the benchmark scans it.
struct Scene {
    // img is set up over this matrix's pixels, so the two are kept together in one object.
    cv::Mat grey;
    MinImg img{};
    Scene(int w, int h) {
        framegen::FrameParams p;
        p.width = w;
        p.height = h;
        // The fixed seed 11 gives the same picture on each run, which the recorded hashes depend
        // on.
        const framegen::Frame f = framegen::generate(11, p);
        // The cast is needed because cv::Mat takes a non-const pointer. The matrix borrows the
        // frame's pixels and is only read, while the conversion writes to grey's own buffer, which
        // outlasts the frame.
        const cv::Mat bgra(f.height, f.width, CV_8UC4, const_cast<uint8_t*>(f.pixels.data()));
        cv::cvtColor(bgra, grey, cv::COLOR_BGRA2GRAY);
        WrapSolidBufferWithMinImage(&img, grey.data, w, h, 1, TYP_UINT8);
    }
};

// Each scene is generated once and shared by all the cases of its size. The key is the width
// alone, which is enough while every width in cases() goes with one height.
const Scene& scene(int w, int h) {
    static std::map<int, std::unique_ptr<Scene>> cache;
    auto& slot = cache[w];
    if (!slot) slot = std::make_unique<Scene>(w, h);
    return *slot;
}

// The translated frontal face cascade (empty when OpenCV's data files are not installed), whole
// or cut after `stages` stages so that many more windows get through.
pb::objed::Classifier faceCascade(int stages = 0) {
    // The conversion runs once, on the first call; later calls copy the stored result and cut the
    // copy, so shortening it for "face6" does not affect "face".
    static const objedcascade::Conversion c = [] {
        const std::string path = objedcascade::findOpenCvCascade("haarcascade_frontalface_default.xml");
        return path.empty() ? objedcascade::Conversion{} : objedcascade::convertCascade(path);
    }();
    // Gives back an empty message, which build() recognises by its empty type.
    if (!c.ok) return {};
    pb::objed::Classifier cut = c.classifier;
    if (stages > 0)
        while (cut.children_size() > stages) cut.mutable_children()->RemoveLast();
    return cut;
}

enum class Kind { Simple, Lazy, YScale };

// Starts from a simple detector and changes only what the kind needs; the raw settings come last
// and apply to all three kinds.
pb::objed::Detector model(const pb::objed::Classifier& classifier, Kind kind, int shorterSide, bool raw) {
    pb::objed::Detector d = objedcascade::simpleDetectorModel(classifier, 1.1, 2, shorterSide, -1);
    if (kind == Kind::Lazy) {
        d.set_type("lazyDetector");
        // Six and four pixels as fractions of the 24-pixel window: 0.25 and about 0.167.
        d.set_xrawstep(6.0 / kWindow);
        d.set_yrawstep(4.0 / kWindow);
    }
    if (kind == Kind::YScale) {
        // Bands from a third of the height down, windows growing from 1 to 3 times.
        d.set_type("yScaleDetector");
        d.add_yrange(0.3);
        d.add_yrange(1.0);
        d.add_yscalerange(1.0);
        d.add_yscalerange(3.0);
        d.set_ystp(1.15);
    }
    if (raw) {
        // Every window its own cluster, in scan order.
        d.set_overlap(1.0);
        d.set_mergeincluded(false);
    }
    return d;
}

struct Case {
    std::string name;
    int w, h;
    std::string cascade;  // "handBuilt", "face", "face6"
    Kind kind;
    bool raw;
};

// Two sizes, three cascades, three kinds and raw or merged give 36 cases, built once and kept for
// both tests.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = [] {
        std::vector<Case> v;
        for (const auto& [w, h] : {std::pair{640, 480}, std::pair{1280, 806}})
            for (const char* cascade : {"handBuilt", "face", "face6"})
                for (Kind kind : {Kind::Simple, Kind::Lazy, Kind::YScale})
                    for (bool raw : {false, true}) {
                        const char* kindName = kind == Kind::Simple ? "simple" : kind == Kind::Lazy ? "lazy" : "yscale";
                        // A name such as "640x480/face6/lazy/raw" is the key in the results file.
                        // It must not contain a space, because readRecorded() ends the key at the
                        // first one.
                        const std::string name = std::to_string(w) + "x" + std::to_string(h) + "/" + cascade + "/" +
                                                 kindName + (raw ? "/raw" : "");
                        v.push_back({name, w, h, cascade, kind, raw});
                    }
        return v;
    }();
    return all;
}

pb::objed::Classifier cascadeOf(const std::string& name) {
    if (name == "handBuilt") return objedcascade::handBuiltCascade(kWindow);
    // Six stages for "face6"; 0 leaves the cascade whole.
    return faceCascade(name == "face6" ? 6 : 0);
}

DetectorPtr build(const Case& c) {
    const pb::objed::Classifier classifier = cascadeOf(c.cascade);
    // Null tells the tests to skip the case, as the cascade could not be loaded.
    if (classifier.type().empty()) return nullptr;
    return DetectorPtr(Detector::createFromProtobuf(model(classifier, c.kind, std::min(c.w, c.h), c.raw), ""));
}

// Mixes five fields of each detection in list order, so a reordered list gives another hash.
// Changing the fields, their order or the constants makes every recorded line stale.
uint64_t hashOf(const DetectionList& list) {
    uint64_t h = 1469598103934665603ull;
    const auto mix = [&h](int v) {
        for (int b = 0; b < 4; ++b) {
            // Takes the bytes by shifting, lowest first, so the result does not depend on the
            // machine's byte order. The multiplication is meant to wrap.
            h ^= (static_cast<uint32_t>(v) >> (8 * b)) & 0xFF;
            h *= 1099511628211ull;
        }
    };
    for (const auto& c : list) {
        mix(c.x);
        mix(c.y);
        mix(c.width);
        mix(c.height);
        mix(c.count);
    }
    return h;
}

// Gives the count and 16 hex digits, the text stored after the case name. Even a 20-digit count
// fits the 64-byte buffer.
std::string describe(const DetectionList& list) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%zu %016llx", list.size(), static_cast<unsigned long long>(hashOf(list)));
    return buf;
}

// Used for failure messages only, so it stops after eight entries by default.
std::string listText(const DetectionList& list, size_t limit = 8) {
    std::ostringstream out;
    for (size_t i = 0; i < list.size() && i < limit; ++i)
        out << "(" << list[i].x << "," << list[i].y << "," << list[i].width << "," << list[i].height << " #"
            << list[i].count << ") ";
    return out.str();
}

// Compares the same five fields as hashOf(), position by position. The size check comes first so
// that b[i] exists.
bool sameList(const DetectionList& a, const DetectionList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].x != b[i].x || a[i].y != b[i].y || a[i].width != b[i].width || a[i].height != b[i].height ||
            a[i].count != b[i].count)
            return false;
    return true;
}

// Maps each case name to the rest of its line, which has the form describe() returns. A file that
// cannot be opened gives an empty map, which the caller reports.
std::map<std::string, std::string> readRecorded() {
    std::map<std::string, std::string> recorded;
    std::ifstream in(kResultsFile);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t space = line.find(' ');
        if (space != std::string::npos) recorded[line.substr(0, space)] = line.substr(space + 1);
    }
    return recorded;
}

TEST(ScanResults, MatchTheRecordedLists) {
    const bool record = std::getenv("OBJED_RECORD_SCAN_RESULTS") != nullptr;
    const std::map<std::string, std::string> recorded = record ? std::map<std::string, std::string>{} : readRecorded();
    if (!record) {
        ASSERT_FALSE(recorded.empty()) << "no recorded results in " << kResultsFile;
    }
    std::ostringstream written;
    written << "# case, clusters, hash of the whole list (x, y, width, height, count in order)\n";
    int compared = 0;
    for (const Case& c : cases()) {
        const DetectorPtr detector = build(c);
        // Also applies while recording, so a file recorded without the face cascade holds the
        // hand-built cases only.
        if (!detector) continue;  // the face cascade is not installed
        const DetectionList found = detector->detect(&scene(c.w, c.h).img, true);
        written << c.name << " " << describe(found) << "\n";
        if (record) continue;
        const auto it = recorded.find(c.name);
        // A case without a recorded line ends the test here, so adding a case calls for a new
        // recording.
        ASSERT_NE(it, recorded.end()) << c.name;
        EXPECT_EQ(describe(found), it->second) << c.name << ": " << listText(found);
        ++compared;
    }
    if (record) {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the skip ends the test.
        std::ofstream(kResultsFile) << written.str();
        GTEST_SKIP() << "recorded " << kResultsFile;
    }
    // Fails if every case was skipped, which would otherwise look like success.
    EXPECT_GT(compared, 0);
}

// Whole lists, order included, under TBB thread limits of 1, 2 and 8 and from a sequential call.
TEST(ScanResults, DoNotDependOnTheThreadLimit) {
    int compared = 0;
    for (const Case& c : cases()) {
        // Leaves the simple and lazy detectors with three cascades at 640 by 480. Raw lists keep
        // each window in scan order, so a difference in order cannot be hidden by merging.
        if (c.w != 640 || !c.raw || c.kind == Kind::YScale) continue;  // y-scale scans ignore `parallel`
        const DetectorPtr detector = build(c);
        if (!detector) continue;
        const MinImg* image = &scene(c.w, c.h).img;
        const DetectionList sequential = detector->detect(image, false);
        // Two empty lists would compare equal and prove nothing.
        EXPECT_FALSE(sequential.empty()) << c.name;
        for (int threads : {1, 2, 8}) {
            // Lives for one turn of the loop, so each limit ends before the next is set.
            nq::utils::ThreadLimit limit(static_cast<size_t>(threads));
            const DetectionList parallel = detector->detect(image, true);
            EXPECT_TRUE(sameList(parallel, sequential))
                << c.name << " with " << threads << " threads: " << describe(parallel) << " against "
                << describe(sequential) << "\n  " << listText(parallel) << "\n  " << listText(sequential);
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
}  // namespace objed

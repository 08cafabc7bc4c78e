/*
 * Builds a detector from a parsed message, a plain file or a FilePath, and also deletes detectors
 * and writes them to a stream. Both file overloads read and parse the bytes, then hand the message
 * to the first overload, which checks the settings and picks the kind. The plain file overload
 * also keeps a per-thread stack of open model files, which stops cycles and limits nesting.
 * Unreadable files, unparsable models, refused settings and unknown types give null.
 */
#include "engine/objed/Detector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "engine/json/Emitter.h"
#include "engine/objed/LazyDetector.h"
#include "engine/objed/ModelParser.h"
#include "engine/objed/MultiDetector.h"
#include "engine/objed/SimpleDetector.h"
#include "engine/objed/YScaleDetector.h"
#include "engine/objed/proto/detector.pb.h"
#include "engine/utils/FilePath.h"

namespace objed {
namespace {

// The types destroy agrees to delete. They must match the names tested in createFromProtobuf: a
// kind added only there could be created but not destroyed.
constexpr const char* kKinds[] = {"simpleDetector", "yScaleDetector", "lazyDetector", "multiDetector"};

// Model files being loaded on this thread: a detectorFiles entry naming one of them (itself or
// an ancestor) would recurse without end.
thread_local std::vector<std::string> openModelFiles;

// Popping in the destructor keeps the stack right on every exit, also when a detector's
// constructor throws. It removes the last entry, so guards must end in reverse order of creation.
struct OpenFileGuard {
    explicit OpenFileGuard(const std::string& path) { openModelFiles.push_back(path); }
    ~OpenFileGuard() { openModelFiles.pop_back(); }
};

// Margins and steps are fractions of the window (at most 32767 pixels a side) that become int
// pixel counts: beyond these bounds they would overflow or ask for a scan without end.
constexpr double kMaxWindowFraction = 64.0;

// Names the first setting out of range, or none.
const char* unsafeSetting(const pb::objed::Detector& m) {
    const std::pair<const char*, double> fractions[] = {
        {"leftMargin", m.leftmargin()}, {"rightMargin", m.rightmargin()},
        {"topMargin", m.topmargin()},   {"bottomMargin", m.bottommargin()},
        {"xStep", m.xstep()},           {"yStep", m.ystep()},
        {"xRawStep", m.xrawstep()},     {"yRawStep", m.yrawstep()}};
    // The isfinite test is needed for NaN, which compares false with the limit and would pass the
    // second test alone. Negative fractions down to -64 are accepted.
    for (const auto& [key, v] : fractions)
        if (!std::isfinite(v) || std::fabs(v) > kMaxWindowFraction) return key;
    return nullptr;
}

}  // namespace

Detector::~Detector() = default;

Detector* Detector::createFromProtobuf(const pb::objed::Detector& message, const std::string& directory) {
    const std::string& t = message.type();
    if (t != "multiDetector") {
        if (const char* key = unsafeSetting(message)) {
            std::fprintf(stderr, "Refused detector model: %s is not finite or beyond +-%g windows\n", key,
                         kMaxWindowFraction);
            return nullptr;
        }
    }
    if (t == "simpleDetector") {
        // The scan bound is checked before construction because a constructor has no way to return
        // null; the other scanning kinds follow the same order.
        if (!SimpleDetector::isScanBounded(message)) return nullptr;
        return new SimpleDetector(message, directory);
    }
    if (t == "yScaleDetector") {
        if (!YScaleDetector::isScanBounded(message)) return nullptr;
        return new YScaleDetector(message, directory);
    }
    if (t == "lazyDetector") {
        if (!LazyDetector::isScanBounded(message)) return nullptr;
        return new LazyDetector(message, directory);
    }
    if (t == "multiDetector") return new MultiDetector(message, directory);
    return nullptr;
}

Detector* Detector::createFromProtobuf(const std::string& fileName, const std::string& directory) {
    std::string path = fileName;
    if (!directory.empty()) {
        // The directory "models" and the file "a.bin" give "models/a.bin"; a directory that
        // already ends in a slash gets no second one.
        std::string dir = directory;
        std::replace(dir.begin(), dir.end(), '\\', '/');
        if (dir.back() != '/') dir += '/';
        path = dir + fileName;
    }
    std::string key = path;
    std::replace(key.begin(), key.end(), '\\', '/');
    std::error_code ec;
    // Canonical form makes different spellings of one file, such as "m/../a.bin" and "a.bin",
    // compare equal in the cycle check. If it can't be computed, the path with unified slashes
    // serves as the key.
    const std::string canonical = std::filesystem::weakly_canonical(key, ec).string();
    if (!ec && !canonical.empty()) key = canonical;
    // Runs before the file is opened. With 16 files already open on this thread, a further nested
    // one is refused even if it is new.
    if (openModelFiles.size() >= static_cast<size_t>(kMaxFileNesting) ||
        std::find(openModelFiles.begin(), openModelFiles.end(), key) != openModelFiles.end())
        return nullptr;

    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pb::objed::Detector message;
    if (!parseDetectorModel(bytes, message)) return nullptr;

    // Replacing characters one for one keeps the length, so a slash position found in unified is
    // also valid in path. For "models/face/a.bin" the directory passed on is "models/face".
    std::string unified = path;
    std::replace(unified.begin(), unified.end(), '\\', '/');
    const size_t slash = unified.rfind('/');
    const std::string treeDirectory = slash == std::string::npos ? std::string() : path.substr(0, slash);
    // Has to stay alive through the call below, during which nested model files are loaded; the
    // entry is popped only after the result is built.
    OpenFileGuard guard(key);
    return createFromProtobuf(message, treeDirectory);
}

Detector* Detector::createFromProtobuf(const nq::utils::FilePath& path) {
    std::string bytes;
    try {
        bytes = path.GetBinaryFileContent();
    } catch (const std::exception&) {
        return nullptr;
    }
    pb::objed::Detector message;
    if (!parseDetectorModel(bytes, message)) return nullptr;
    return createFromProtobuf(message, std::string());
}

void Detector::destroy(Detector*& detector) {
    if (!detector) return;
    const std::string t = detector->type();
    // A detector of another type is neither deleted nor nulled, so a pointer that is still set
    // after the call shows that nothing was freed.
    if (std::find(std::begin(kKinds), std::end(kKinds), t) == std::end(kKinds)) return;
    delete detector;
    detector = nullptr;
}

int serializeDetectorToStream(const Detector& detector, std::ostream& stream) {
    nq::yajl::Emitter emitter(stream, true, true);
    const int status = detector.serialize(emitter);
    // Positive statuses are folded to 0, so callers see either 0 or a negative error.
    return status < 0 ? status : 0;
}

}  // namespace objed

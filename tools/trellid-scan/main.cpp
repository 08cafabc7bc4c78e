// trellid-scan: runs one detection session over image files or a video and prints one JSON line
// per frame.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/image/Image.h"
#include "engine/trellid/ConfigurationBundle.h"
#include "engine/trellid/RecognitionEngine.h"
#include "engine/trellid/RecognitionSession.h"
#include "engine/trellid/SessionSettings.h"
#include "engine/trellid/values/ResultReporterInterface.h"
#include "engine/utils/FilePath.h"
#include "engine/utils/RootedFileLoader.h"
#include "tools/trellid-scan/FrameReport.h"
#include "tools/trellid-scan/FrameSource.h"
#include "tools/trellid-scan/ScanOptions.h"

namespace {

namespace fs = std::filesystem;
using namespace trellidscan;

// Keeps the outline the session reported for the current frame.
struct OutlineReporter final : nq::trellid::ResultReporterInterface {
    // Empty means that no outline was reported since the last reset; Run resets it before each
    // frame.
    std::optional<nq::trellid::MatchResult> match;
    void DocumentMatched(const std::vector<nq::trellid::MatchResult>& results) override {
        // Only the first result is kept. An empty list changes nothing, and a later non-empty call
        // within the same frame replaces the outline.
        if (!results.empty()) match = results.front();
    }
    void SnapshotProcessed(const nq::trellid::RecognitionResult&) override {}
};

// A bundle folder names its main JSON in trellid.json; anything else is given to the engine as is.
std::string EnginePath(const std::string& bundle) {
    // With an error code, a path that doesn't exist gives false instead of an exception, so it is
    // passed on and the engine reports the failure.
    std::error_code ec;
    if (!fs::is_directory(bundle, ec)) return bundle;
    const nq::utils::FilePath index(new nq::utils::RootedFileLoader(bundle), "trellid.json", {}, true);
    return (fs::path(bundle) / nq::trellid::GetBundleMainFileName(index)).string();
}

// Joins what the session returned with what it reported through the callback. Without a match, the
// quad and the accepted flag keep their defaults.
FrameReport Report(int index, const nq::trellid::RecognitionResult& result, const OutlineReporter& reporter,
                   double focus) {
    FrameReport report;
    report.frame = index;
    if (reporter.match) {
        const auto& q = reporter.match->GetQuadrangle();
        // The optional must hold an array before its corners can be assigned.
        report.quad.emplace();
        for (int i = 0; i < 4; ++i) (*report.quad)[i] = {q[i].x, q[i].y};
        report.accepted = reporter.match->GetAccepted();
    }
    report.terminal = result.IsTerminal();
    // An empty type name leaves the field unset, so the JSON shows null and not an empty string.
    if (!result.GetDocumentType().empty()) report.document_type = result.GetDocumentType();
    report.focus = focus;
    return report;
}

// The mask and the time limit go into the settings before the session is spawned from them. The
// loop ends at the first terminal result or when the source runs out, and both count as success.
int Run(const ScanOptions& options) {
    const std::string bundle = options.bundle.empty() ? std::string(QV_TRELLID_BUNDLE_ORIENTATION_ZIP) : options.bundle;
    std::unique_ptr<FrameSource> source =
        options.video.empty() ? FrameSource::FromImages(options.frames) : FrameSource::FromVideo(options.video);

    const nq::trellid::RecognitionEngine engine(EnginePath(bundle), true);
    const std::unique_ptr<nq::trellid::SessionSettings> settings(engine.CreateSessionSettings());
    settings->AddEnabledDocumentTypes(options.mask);
    if (options.timeout) {
        std::ostringstream seconds;
        // The option takes text. Default stream formatting keeps six significant digits, so 2.5
        // becomes "2.5" and 0.1234567 becomes "0.123457".
        seconds << *options.timeout;
        settings->SetOption("common.sessionTimeout", seconds.str());
    }
    // Declared before the session, which is given its address, so it is destroyed after the
    // session.
    OutlineReporter reporter;
    const std::unique_ptr<nq::trellid::RecognitionSession> session(engine.SpawnSession(*settings, &reporter));
    // The parser has already limited the number to 0 to 3, so the cast needs no check here.
    const auto orientation = static_cast<nq::trellid::ImageOrientation>(options.orientation);

    RgbFrame frame;
    for (int index = 0; source->Next(frame); ++index) {
        // Without this, a frame in which nothing is found would be printed with the previous
        // frame's outline.
        reporter.match.reset();
        // Rows are packed RGB, so the stride is three bytes per pixel: 2880 for a frame 960 wide.
        const nq::trellid::RecognitionResult result = session->ProcessSnapshot(
            frame.pixels.data(), frame.pixels.size(), frame.width, frame.height, frame.width * 3, 3, orientation);
        // std::endl flushes each line, so a program reading the pipe sees a frame's report before
        // the next frame is processed.
        std::cout << FormatFrameReport(Report(index, result, reporter, session->LastFocusConfidence())) << std::endl;
        if (!result.IsTerminal()) continue;
        // The folder is created only when there is an image to put in it.
        if (!options.out_dir.empty() && result.HasImageField("document")) {
            fs::create_directories(options.out_dir);
            const std::string path = (fs::path(options.out_dir) / "document.jpg").string();
            result.GetImageField("document").GetValue().Save(path);
            // Goes to stderr so that stdout holds nothing but JSON lines.
            std::cerr << "trellid-scan: document image written to " << path << "\n";
        }
        break;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ScanOptions options;
    try {
        options = ParseScanOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::invalid_argument& e) {
        // Only command-line errors get the usage text and status 2; exceptions from the run itself
        // end in status 1 below.
        std::cerr << "trellid-scan: " << e.what() << "\n" << ScanUsage();
        return 2;
    }
    if (options.help) {
        std::cout << ScanUsage();
        return 0;
    }
    try {
        return Run(options);
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "trellid-scan: error: " << e.what() << "\n";
        return 1;
    }
}

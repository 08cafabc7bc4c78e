// The face evaluation: real people's photos from Debian packages (tests/data/face_table.tsv) as the
// front camera, placed as the sample host places them, through the selfie screen with the face
// tracker and then the face-scan engine, each on the frames' own clock. Every case is scored (the
// selfie's last stage, the scan's outcome and its reason, the scan's time) and printed as a table;
// the tuning part and the held-out part are scored alike and reported apart.
#include "platform/av/CaptureSession.h"
#include "platform/av/DeviceRegistry.h"
#include "platform/dispatch/TestRunLoop.h"
#include "platform/facescan/FaceAnalyzer.h"
#include "platform/facescan/FaceMap.h"
#include "platform/facescan/FaceScanSDK.h"
#include "platform/facescan/FaceScanSessionVC.h"
#include "platform/facescan/PortraitPlacement.h"
#include "platform/facescan/ZoomSessionResult.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/services/Services.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "plugins/facetracker/QVFaceTrackingImpl.h"
#include "sdk/capture/selfie/QVRLFaceTracker.h"
#include "sdk/capture/selfie/QVRLVideoViewController.h"
#include "sdk/capture/selfie/QVVideoRecorder.h"
#include "sdk/capture/selfie/tests/SelfieTestEnvironment.h"
#include "sdk/core/facade/QVFacade.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// One row of the table. `kind` is "face" or "none"; `wide` decides which tests use a face: "-" the
// crops alone, "wide" the crops and the wide shots, "wide-only" the wide shots alone.
struct Entry {
    std::string name, part, kind, package;
    fs::path photo;
    double x = 0, y = 0, width = 0;  // the face's middle and width in the photo
    std::string wide;                // "-", "wide", "wide-only"
};

// Reads the columns by position, split at tabs: name, part, kind, package, photo, x, y, width,
// wide. Blank lines and lines starting with # are skipped.
std::vector<Entry> table() {
    std::vector<Entry> out;
    std::ifstream in(fs::path(QV_FACE_TABLE));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        Entry e;
        std::string x, y, w;
        std::getline(fields, e.name, '\t');
        std::getline(fields, e.part, '\t');
        std::getline(fields, e.kind, '\t');
        std::getline(fields, e.package, '\t');
        std::string photo;
        std::getline(fields, photo, '\t');
        e.photo = photo;
        std::getline(fields, x, '\t');
        std::getline(fields, y, '\t');
        std::getline(fields, w, '\t');
        std::getline(fields, e.wide, '\t');
        // stod throws on an empty or non-numeric column, so rows without a face need numbers here
        // too.
        e.x = std::stod(x), e.y = std::stod(y), e.width = std::stod(w);
        out.push_back(e);
    }
    // Without this an empty table would go unnoticed: the nine-in-ten check also holds for 0 of 0.
    if (out.empty()) ADD_FAILURE() << "no entries in " << QV_FACE_TABLE;
    return out;
}

// The ID-photo crop (192 x 240, the face about 55 % of its width, its middle 45 % down) and its
// variants, made from the installed photo.
cv::Mat idPhoto(const cv::Mat& photo, const Entry& e, double shiftX = 0, double shiftY = 0) {
    // A face 110 pixels wide gives a crop of 200 x 250 photo pixels, which has the 4:5 shape of
    // the 192 x 240 output.
    const double w = e.width / 0.55, h = w * 1.25;
    // For that face, left is x - 100 and top is y - 112.5. The shifts count in face widths and
    // move the crop, not the face: 0.3 moves it 33 pixels to the right, so the face lands left of
    // the centre.
    const double left = e.x - w / 2 + shiftX * e.width, top = e.y - 0.45 * h + shiftY * e.width;
    // Maps photo to crop, x' = (x - left) * 192 / w. In the example the scale is 0.96 both ways,
    // so the face becomes 105.6 pixels wide and its middle lands at (96, 108).
    const cv::Matx23d toCrop(192 / w, 0, -left * 192 / w, 0, 240 / h, -top * 240 / h);
    cv::Mat out;
    // A face near the photo's edge puts part of the crop outside; the edge pixels are repeated
    // there instead of leaving black bars.
    cv::warpAffine(photo, out, toCrop, {192, 240}, cv::INTER_AREA, cv::BORDER_REPLICATE);
    return out;
}

// One way to change the ID photo. The name goes into the file name and the printed row.
struct Variant {
    std::string name;
    std::function<cv::Mat(const cv::Mat& photo, const Entry& e)> make;
};

// The order matters: scorePart deals the variants out to people by index.
const std::vector<Variant>& variants() {
    static const std::vector<Variant> list = {
        {"smaller",
         [](const cv::Mat& p, const Entry& e) {
             cv::Mat out;
             // 0.7 times the crop: 192 becomes 134, 240 becomes 168.
             cv::resize(idPhoto(p, e), out, {134, 168}, 0, 0, cv::INTER_AREA);
             return out;
         }},
        {"larger",
         [](const cv::Mat& p, const Entry& e) {
             cv::Mat out;
             // 1.6 times the crop: 192 becomes 307, 240 becomes 384.
             cv::resize(idPhoto(p, e), out, {307, 384}, 0, 0, cv::INTER_CUBIC);
             return out;
         }},
        {"off-centre", [](const cv::Mat& p, const Entry& e) { return idPhoto(p, e, 0.3, 0.2); }},
        {"darker",
         [](const cv::Mat& p, const Entry& e) {
             cv::Mat out;
             // Scales each value by 0.45, so 200 becomes 90; -1 keeps the pixel type.
             idPhoto(p, e).convertTo(out, -1, 0.45, 0);
             return out;
         }},
        {"brighter",
         [](const cv::Mat& p, const Entry& e) {
             cv::Mat out;
             // Compresses the range upwards without clipping: 0 becomes about 115 and 255 stays
             // 255.
             idPhoto(p, e).convertTo(out, -1, 0.55, 255 * 0.45);
             return out;
         }},
        {"turned",
         [](const cv::Mat& p, const Entry& e) {
             const cv::Mat crop = idPhoto(p, e);
             cv::Mat out;
             // Turns by 8 degrees about (96, 108), where idPhoto puts the middle of the face, so
             // the face tilts but stays in place. The corners this uncovers are filled by
             // reflection.
             cv::warpAffine(crop, out, cv::getRotationMatrix2D({96, 108}, 8, 1), crop.size(), cv::INTER_LINEAR,
                            cv::BORDER_REFLECT);
             return out;
         }},
    };
    return list;
}

// The outcome of one photo in one variant, filled first by selfie and then by scan.
struct Score {
    std::string name, part, kind, variant;
    int selfieStage = 0;
    bool scanPassed = false;
    std::string scanOutcome;  // "passed", or why not
    double scanSeconds = 0;
    // Both halves are needed. The selfie test relies on the stage values rising in order, as a
    // later stage counts as passed too.
    bool passed() const { return selfieStage >= QVSelfieStagePrepareRecording && scanPassed; }
};

// Leaves stage 0 and the scan not passed, so a half that does not get through counts as failed.
Score scoreOf(const Entry& e, std::string variant) {
    Score s;
    s.name = e.name, s.part = e.part, s.kind = e.kind, s.variant = std::move(variant);
    return s;
}

// Takes both delegate roles of the scan session. It keeps the callback instead of answering it, so
// that scan can judge the face map itself and close the session afterwards.
struct Processor final : facescan::ZoomSessionDelegate, facescan::ZoomFaceMapProcessorDelegate {
    std::vector<facescan::ZoomSessionResult> results;
    std::shared_ptr<facescan::ZoomFaceMapResultCallback> pending;
    void processZoomSessionResultWhileZoomWaits(const facescan::ZoomSessionResult& result,
                                                std::shared_ptr<facescan::ZoomFaceMapResultCallback> c) override {
        results.push_back(result);
        pending = std::move(c);
    }
    // Nothing to do: scan watches `results` for the end.
    void onZoomSessionComplete() override {}
};

// Sets up what each photo needs (the device profile, the facade, the registered tracker, a folder
// for the crops) and holds the steps the tests share. run is the path for one photo; scorePart
// repeats it over one part of the table.
class FaceTable : public testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves SetUp here, yet TearDown still runs, so it has to cope with nothing
        // having been set up.
        if (!facescan::FaceAnalyzer::modelInstalled()) GTEST_SKIP() << "libdlib-data is not installed";
        previousProfile_ = ui::DeviceProfile::current();
        ui::DeviceProfile::setCurrent(ui::DeviceProfile::phoneX());
        QVFacade::configureForApplicant("applicant", "token", "en", "", "localhost");
        // Comes before any selfie screen is made, because selfie expects the screen's tracker to
        // be this class.
        ASSERT_TRUE(QVFaceTrackingImpl::registerClass());
        // The process id keeps test processes running side by side out of each other's folder.
        folder_ = fs::temp_directory_path() / ("qv-face-table-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override {
        QVFaceTrackingImpl::unregisterClass();
        av::DeviceRegistry::shared().removeAll();
        ui::DeviceProfile::setCurrent(previousProfile_);
        // With the error code a failed clean-up neither throws nor fails the test.
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    // One photo file as the front camera, the sample host's way: placed by its face.
    Score run(const fs::path& file, Score score) {
        auto& devices = av::DeviceRegistry::shared();
        // Removes the last photo's camera, so the front device found next is the one added below.
        devices.removeAll();
        const std::string source = facescan::portraitSourceFor(file);
        // A plain expectation, because the fatal kind cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(devices.addCamera(av::DevicePosition::Front, source)) << source;
        devices.addMicrophone("tone:440");
        score.selfieStage = selfie();
        scan(score);
        // Flushed per photo, so a long run shows its progress and keeps its rows if it breaks off.
        std::cout << row(score) << std::flush;
        return score;
    }

    // The selfie screen until it prepares the recording or the portrait's cycle has gone round.
    int selfie() {
        ui::Window window(ui::DeviceProfile::phoneX());
        auto screen = std::make_shared<QVRLVideoViewController>(std::make_shared<QVVideoRecorder>(), "My name is Jane");
        window.setRootViewController(std::make_shared<ui::NavigationController>(screen));
        window.makeKeyAndVisible();
        loop_.runUntilIdle();
        window.layoutIfNeeded();
        // Null if the screen got a tracker of another class; the loop below then does not run and
        // the first stage is the result.
        const auto tracker = std::dynamic_pointer_cast<QVFaceTrackingImpl>(screen->tracker()->tracker());
        const auto session = tracker ? tracker->captureSession() : nullptr;
        int stage = screen->currentStage().value_or(0);
        // 420 frames are 14 seconds at 30 frames a second.
        for (int frame = 0; session && frame < 420 && stage < QVSelfieStagePrepareRecording; ++frame) {
            // Order matters: the frame goes in, the tracker's queue finishes it, and then the loop
            // moves on by one frame time and runs what the result caused. Read earlier, the stage
            // would lag behind the frame.
            session->pumpFrame();
            tracker->waitUntilIdle();
            loop_.advance(33'333us);
            stage = screen->currentStage().value_or(0);
        }
        // Stops the face tracker's session and the screen's own before the screen goes, so neither
        // still delivers when the next photo replaces the camera.
        if (tracker) tracker->stop();
        if (const auto own = screen->tracker()->session()) own->stopRunning();
        window.setRootViewController(nullptr);
        loop_.runUntilIdle();
        return stage;
    }

    // The scan until it hands over a face map or its session time ends; the face map is judged as
    // the built-in service judges it.
    void scan(Score& score) {
        ui::Window window(ui::DeviceProfile::phoneX());
        window.setRootViewController(std::make_shared<ui::ViewController>());
        window.makeKeyAndVisible();
        auto sdk = facescan::FaceScanSDK::create();
        sdk->preload();
        // The check and the loop's remaining work are finished before the session controller is
        // created.
        facescan::FaceScanSDK::waitUntilChecked();
        loop_.runUntilIdle();
        auto processor = std::make_shared<Processor>();
        // The same object is passed for both delegate roles.
        auto vc = std::static_pointer_cast<facescan::FaceScanSessionVC>(sdk->createSessionVC(processor, processor));
        window.rootViewController()->presentViewController(vc, false);
        loop_.runUntilIdle();
        std::map<facescan::FaceScanSessionVC::Problem, int> problems;
        int frames = 0;
        // At most 930 frames, 31 seconds of the frames' clock, and fewer as soon as a result
        // arrives.
        for (; frames < 31 * 30 && processor->results.empty(); ++frames) {
            const auto session = vc->captureSession();
            if (!session) break;
            session->pumpFrame();
            vc->waitUntilAnalysed();
            loop_.advance(33'333us);
            // Read once per frame after its analysis, so each count is a number of frames.
            ++problems[vc->problem()];
        }
        loop_.runUntilIdle();
        // Counted in frames, not wall time: 45 frames are 1.5 s however long the analysis took.
        score.scanSeconds = frames / 30.0;
        if (processor->results.empty()) {
            score.scanOutcome = "no result";
        } else if (const auto& r = processor->results.front(); r.status != facescan::kFaceScanSessionFaceMap) {
            // Refused: the session's end and the problem seen most.
            problems.erase(facescan::FaceScanSessionVC::Problem::None);
            // Ties go to the problem that sorts first in the map. If no problem was seen, this is
            // the end iterator, which the text below checks for.
            auto most = std::max_element(problems.begin(), problems.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
            score.scanOutcome =
                sdk->descriptionForSessionStatus(r.status) +
                (most == problems.end() ? "" : ": " + facescan::FaceScanSessionVC::describe(most->first));
        } else {
            // Missing metrics, a missing map and a map that does not decode all end up empty here
            // and are refused as "no face map". The metrics are read below when a map was decoded,
            // so they exist then.
            const auto map = r.faceMetrics && r.faceMetrics->faceMap
                                 ? facescan::FaceMap::decode(*r.faceMetrics->faceMap)
                                 : std::nullopt;
            const auto verdict = map ? facescan::judgeFaceMap(*map, r.faceMetrics->auditTrailCompressedBase64.size())
                                     : facescan::FaceMapVerdict{false, "no face map"};
            score.scanPassed = verdict.passed;
            score.scanOutcome = verdict.passed ? "passed" : "face map refused: " + verdict.reason;
        }
        // The score is already settled, so the kept callback is answered with a cancel whatever
        // the verdict was.
        if (processor->pending) processor->pending->onFaceMapResultCancel();
        loop_.runUntilIdle();
        window.setRootViewController(nullptr);
        loop_.runUntilIdle();
    }

    // PNG is lossless, so the camera shows exactly the pixels the variant made. The file stays
    // until TearDown removes the folder.
    fs::path write(const std::string& name, const cv::Mat& image) {
        const fs::path file = folder_ / (name + ".png");
        cv::imwrite(file.string(), image);
        return file;
    }

    // Shared by run, which prints each score as it comes, and print, which repeats them as a
    // table.
    static std::string row(const Score& s) {
        std::ostringstream out;
        out << "  " << std::left << std::setw(9) << s.part << std::setw(5) << s.name << std::setw(11) << s.variant
            << " selfie "
            << (s.selfieStage >= QVSelfieStagePrepareRecording ? "passed " : "stage " + std::to_string(s.selfieStage))
            << "  scan " << std::right << std::setw(4) << std::fixed << std::setprecision(1) << s.scanSeconds << " s  "
            << s.scanOutcome << "\n";
        return out.str();
    }
    static void print(const std::string& title, const std::vector<Score>& scores) {
        std::string out = "\n" + title + "\n";
        for (const auto& s : scores) out += row(s);
        std::cout << out << std::flush;
    }

    // ID-photo crops of one part: at least 9 in 10 people pass both. Or the variants of the crops,
    // reported apart.
    void scorePart(const std::string& part, bool withVariants) {
        std::vector<Score> crops, changed;
        std::set<std::string> people, passed;
        for (const auto& e : table()) {
            if (e.part != part || e.kind != "face" || e.wide == "wide-only") continue;
            const cv::Mat photo = cv::imread(e.photo.string(), cv::IMREAD_COLOR);
            // An unreadable photo fails the test but is not counted in `people`, so the share
            // below is taken from the photos that were read.
            if (photo.empty()) {
                ADD_FAILURE() << e.name << ": " << e.photo << " is not installed (" << e.package << ")";
                continue;
            }
            // Inserted before the variant is chosen, so people.size() - 1 is a new person's index,
            // starting at 0. With six variants the first person gets "smaller", the sixth "turned"
            // and the seventh "smaller" again.
            people.insert(e.name);
            if (!withVariants) {
                const auto s = run(write(e.name, idPhoto(photo, e)), scoreOf(e, "id-photo"));
                // A set of names, so the numbers compared below count people and not photos.
                if (s.passed()) passed.insert(e.name);
                EXPECT_LE(s.scanSeconds, 31.0) << e.name;
                crops.push_back(s);
                continue;
            }
            // One variant per person, in turn (each kind a few times in a part, and the table stays
            // within minutes).
            const auto& v = variants()[(people.size() - 1) % variants().size()];
            const auto s = run(write(e.name + "-" + v.name, v.make(photo, e)), scoreOf(e, v.name));
            EXPECT_LE(s.scanSeconds, 31.0) << e.name << " " << v.name;
            changed.push_back(s);
        }
        if (!withVariants) {
            print("ID photos, " + part + " part: " + std::to_string(passed.size()) + " of " +
                      std::to_string(people.size()) + " people pass the selfie and the scan",
                  crops);
            // Whole numbers avoid rounding: 18 of 20 passes (180 against 180), 17 of 20 does not
            // (170 against 180).
            EXPECT_GE(passed.size() * 10, people.size() * 9);
            return;
        }
        // Variants have no required share; their count is reported and does not decide the test.
        const auto count = std::count_if(changed.begin(), changed.end(), [](const Score& s) { return s.passed(); });
        print("Variants of the ID photos, " + part + " part: " + std::to_string(count) + " of " +
                  std::to_string(changed.size()) + " pass",
              changed);
    }

    // Already filled on construction, so TearDown restores a real profile even when SetUp skipped
    // before reading it.
    ui::DeviceProfile previousProfile_ = ui::DeviceProfile::current();
    dispatch::TestRunLoop loop_;
    fs::path folder_;
};

}  // namespace

// The part name has to match the table's second column exactly, as scorePart compares the text.
TEST_F(FaceTable, IdPhotosOfTheTuningPart) { scorePart("tune", false); }
TEST_F(FaceTable, IdPhotosOfTheHeldOutPart) { scorePart("held-out", false); }
TEST_F(FaceTable, VariantsOfTheTuningPart) { scorePart("tune", true); }
TEST_F(FaceTable, VariantsOfTheHeldOutPart) { scorePart("held-out", true); }

// The whole photo where it shows the face small: reported, each part apart.
TEST_F(FaceTable, WideShots) {
    std::vector<Score> scores;
    for (const auto& e : table()) {
        // Takes "wide" and "wide-only" rows from both parts. A photo that is not installed is
        // passed over here without failing the test.
        if (e.kind != "face" || e.wide == "-" || !fs::exists(e.photo)) continue;
        // The photo itself goes to the camera, with no crop made first, so the placement in run
        // works on the full picture.
        const auto s = run(e.photo, scoreOf(e, "wide"));
        EXPECT_LE(s.scanSeconds, 31.0) << e.name;
        scores.push_back(s);
    }
    // Reported without a required share, like the variants.
    const auto count = std::count_if(scores.begin(), scores.end(), [](const Score& s) { return s.passed(); });
    print("Wide shots: " + std::to_string(count) + " of " + std::to_string(scores.size()) + " pass", scores);
}

// Photos without a face: the selfie never finds one, the scan ends at its session time naming why.
TEST_F(FaceTable, PhotosWithoutAFaceAreRefusedWithAReason) {
    std::vector<Score> scores;
    for (const auto& e : table()) {
        // Rows of either part count here; the part shows up in the printed row alone.
        if (e.kind != "none") continue;
        if (!fs::exists(e.photo)) {
            ADD_FAILURE() << e.name << ": " << e.photo << " is not installed (" << e.package << ")";
            continue;
        }
        const auto s = run(e.photo, scoreOf(e, "no face"));
        // Equality, not an upper bound: the screen has to get as far as looking for a face and
        // still be there when the frames run out.
        EXPECT_EQ(s.selfieStage, QVSelfieStageFace) << e.name;
        EXPECT_FALSE(s.scanPassed) << e.name;
        // scan writes ": " between an outcome and its reason. A bare "no result", or a session
        // status with no problem seen, would lack the reason this test asks for.
        EXPECT_NE(s.scanOutcome.find(": "), std::string::npos) << e.name << ": " << s.scanOutcome;
        EXPECT_LE(s.scanSeconds, 31.0) << e.name;
        scores.push_back(s);
    }
    print("Photos without a face", scores);
}

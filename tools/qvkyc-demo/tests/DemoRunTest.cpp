// Runs the built program as a user would: against its in-process reference service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/facescan/FaceAnalyzer.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/Renderer.h"

namespace fs = std::filesystem;

namespace {

// Under the sanitizers a road through every screen takes minutes: there the whole road is walked
// once (BuiltInVerificationWalksEveryScreenToTheResult) with its failure at a time-out, and the
// road's variants, each the same road with another option, run in the optimised build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif
constexpr const char* kVariantInOptimisedBuild = "a variant of the road: it runs in the optimised build";

// Text and background pairs under 4.5:1 that the theme's default colours fix (each the text's
// colour as drawn on the background), with their roles.
struct FixedPair {
    const char* text;
    const char* background;
    const char* why;
};
const std::vector<FixedPair> kThemeFixedPairs = {
    {"c7c7c7", "f4f4f4", "incomingMessageTime on incomingMessageBubble (light)"},
    {"b3b3b3", "ededed", "the picker's search field: its placeholder on pickerSearchBarTint over the bar"},
};
// Screens whose texts stand on the camera's live picture, and texts on a photo or a movie's frame
// (the robot marks them): their background is the picture, not a theme colour.
const std::vector<std::string> kOverTheCamera = {"custom-camera", "rl-video", "face-scan-session",
                                                 "scripted-zoom-session"};

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DemoRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("demo-run-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The program with its own time-out, and an outer bound in case it hangs regardless.
    ProgramRun run(const std::string& args, const std::string& wrapper = "") {
        const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
        const std::string command = wrapper + "timeout -k 5 400 '" +
                                    (fs::path(QV_BINARY_DIR) / "bin" / "qvkyc-demo").string() + "' " + args + " >'" +
                                    out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        ProgramRun r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    // Each line appears, in this order.
    static void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
        std::size_t at = 0;
        for (const auto& line : lines) {
            const auto found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n--- output ---\n"
                                                << text;
            at = found + line.size();
        }
    }

    // Each named screen of the run against its committed picture in tests/data/<folder>, at a
    // quarter of the pixels (QV_UPDATE_REFERENCE=1 rewrites them). The shots' numbers follow the
    // order the screens came in; the pictures are matched by screen. The chat right after the
    // photos is not compared: what it shows depends on how far their upload has got.
    struct Screen {
        std::string name;
        double tolerance;
        double fromTop = 0;  // the share of the height, from the top, left out (a movie's own frame)
    };
    // The picture's rows from `fromTop` of its height down.
    static ui::Image lowerPart(const ui::Image& image, double fromTop) {
        if (fromTop <= 0) return image;
        const int width = image.pixelWidth(), top = static_cast<int>(image.pixelHeight() * fromTop);
        const std::vector<std::uint8_t> bytes = image.bgraBytes();
        return ui::Image::fromPixels(width, image.pixelHeight() - top, width * 4, ui::PixelFormat::BGRA8,
                                     std::span(bytes).subspan(static_cast<std::size_t>(top) * width * 4));
    }
    static void compareRoad(const fs::path& shots, const std::string& folder, const std::vector<Screen>& road) {
        for (const auto& [name, tolerance, fromTop] : road) {
            fs::path file;
            for (const auto& entry : fs::directory_iterator(shots)) {
                const std::string shot = entry.path().filename().string();
                const std::string suffix = "-" + name + ".png";
                if (shot.size() == suffix.size() + 2 && shot.compare(2, suffix.size(), suffix) == 0)
                    file = entry.path();
            }
            ASSERT_FALSE(file.empty()) << "no screenshot of " << name;
            const ui::Image shot = ui::Image::fromFile(file);
            ASSERT_FALSE(shot.isNull()) << file;
            const ui::Image small = shot.scaledTo({shot.size().width / 2, shot.size().height / 2});
            const fs::path reference = fs::path(QV_TEST_DATA_DIR) / folder / (name + ".png");
            if (std::getenv("QV_UPDATE_REFERENCE")) {
                fs::create_directories(reference.parent_path());
                ASSERT_TRUE(small.writePng(reference)) << reference;
            }
            // Kept where a person can open it after the run (the run's own folder goes).
            std::string kept = folder + "-" + name + ".png";
            std::replace(kept.begin(), kept.end(), '/', '-');
            const fs::path keep = fs::path(QV_BINARY_DIR) / "screenshots" / "demo" / kept;
            fs::create_directories(keep.parent_path());
            fs::copy_file(file, keep, fs::copy_options::overwrite_existing);
            const ui::Image expected = ui::Image::fromFile(reference);
            ASSERT_FALSE(expected.isNull()) << reference;
            EXPECT_LT(ui::imageDifference(lowerPart(small, fromTop), lowerPart(expected, fromTop), 48), tolerance)
                << folder << "/" << name << ": see " << keep;
        }
    }

    // Every text of the run's screens (the robot's records beside each screenshot) against the
    // background it is drawn on in the picture, at least 4.5:1, but for the colour pairs that the
    // theme's defaults fix (hosts change them through their KYCColorConfig): answers the texts
    // that fall short, one a line.
    static std::string illegibleTexts(const fs::path& shots, const std::vector<FixedPair>& fixed) {
        std::string out;
        int measured = 0;
        for (const auto& entry : fs::directory_iterator(shots)) {
            const std::string name = entry.path().filename().string();
            if (!name.ends_with(".texts.json")) continue;
            const fs::path png = shots / (name.substr(0, name.size() - 11) + ".png");
            const ui::Image shot = ui::Image::fromFile(png);
            if (shot.isNull()) continue;
            const auto record = nlohmann::json::parse(slurp(entry.path()));
            const double scale = shot.pixelWidth() / record["window"]["width"].get<double>();
            const std::vector<std::uint8_t> bgra = shot.bgraBytes();
            const int w = shot.pixelWidth(), h = shot.pixelHeight();
            const std::string screen = name.substr(3, name.size() - 3 - 11);
            if (std::find(kOverTheCamera.begin(), kOverTheCamera.end(), screen) != kOverTheCamera.end() ||
                screen.rfind("camera-", 0) == 0)
                continue;
            for (const auto& t : record["texts"]) {
                if (t.value("overPicture", false) || t.value("animating", false)) continue;
                const int x0 = std::max(0, static_cast<int>(t["x"].get<double>() * scale));
                const int y0 = std::max(0, static_cast<int>(t["y"].get<double>() * scale));
                const int x1 = std::min(w, static_cast<int>((t["x"].get<double>() + t["width"].get<double>()) * scale));
                const int y1 =
                    std::min(h, static_cast<int>((t["y"].get<double>() + t["height"].get<double>()) * scale));
                if (x1 - x0 < 2 || y1 - y0 < 2) continue;  // off the screen
                // The background: the commonest colour of the text's place.
                std::map<std::uint32_t, int> counts;
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) {
                        const auto* p = &bgra[(static_cast<std::size_t>(y) * w + x) * 4];
                        ++counts[(p[2] << 16) | (p[1] << 8) | p[0]];
                    }
                const std::uint32_t background = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) {
                                                     return a.second < b.second;
                                                 })->first;
                const auto colour = ui::Color::fromHex(t["colour"].get<std::string>());
                if (!colour) continue;
                // The text's colour as drawn over that background.
                const double alpha = colour->alpha();
                auto channel = [&](double c, int shift) {
                    return c * alpha + ((background >> shift) & 0xff) / 255.0 * (1 - alpha);
                };
                const double fg[3] = {channel(colour->red(), 16), channel(colour->green(), 8),
                                      channel(colour->blue(), 0)};
                const double bg[3] = {((background >> 16) & 0xff) / 255.0, ((background >> 8) & 0xff) / 255.0,
                                      (background & 0xff) / 255.0};
                const double ratio = contrast(fg, bg);
                ++measured;
                if (ratio >= 4.5) continue;
                char bgHex[8], fgHex[8];
                std::snprintf(bgHex, sizeof bgHex, "%06x", background);
                std::snprintf(fgHex, sizeof fgHex, "%02x%02x%02x", static_cast<int>(std::lround(fg[0] * 255)),
                              static_cast<int>(std::lround(fg[1] * 255)), static_cast<int>(std::lround(fg[2] * 255)));
                const bool isFixed = std::any_of(fixed.begin(), fixed.end(), [&](const FixedPair& f) {
                    return f.text == std::string(fgHex) && f.background == std::string(bgHex);
                });
                if (isFixed) continue;
                char line[320];
                std::snprintf(line, sizeof line, "%s: \"%.40s\" (%s) #%s on #%s: %.2f:1\n", png.filename().c_str(),
                              t["text"].get<std::string>().c_str(), t["view"].get<std::string>().c_str(), fgHex, bgHex,
                              ratio);
                out += line;
            }
        }
        if (measured == 0) out += "no text measured in " + shots.string() + "\n";
        return out;
    }
    // The contrast ratio of two sRGB colours (relative luminance).
    static double contrast(const double a[3], const double b[3]) {
        auto luminance = [](const double c[3]) {
            auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
            return 0.2126 * linear(c[0]) + 0.7152 * linear(c[1]) + 0.0722 * linear(c[2]);
        };
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    }

    // Frames of the synthetic scene without its card.
    fs::path emptyFrames() {
        const fs::path frames = dir_ / "empty";
        const std::string generate = "'" + (fs::path(QV_BINARY_DIR) / "bin" / "qv-framegen").string() + "' --out '" +
                                     frames.string() + "' --sequence empty --count 4 --seed 5 > /dev/null";
        EXPECT_EQ(std::system(generate.c_str()), 0);
        return frames;
    }

    fs::path dir_;
};

}  // namespace

// The whole road through the screens: every scenario kind answered by taps, the photos taken by
// the tracker, the selfie recorded, the liveness check passed, every upload checked by the
// service, and a picture of each screen.
TEST_F(DemoRunTest, BuiltInVerificationWalksEveryScreenToTheResult) {
    const fs::path shots = dir_ / "shots";
    const ProgramRun r = run("--timeout 360 --scripted-face --screenshots '" + shots.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The connection's states and the chat's rows come from separate threads: the greeting can
    // be printed before the connection reports itself established.
    expectInOrder(r.out, {"(built-in verification)", "connection: established", "connection: shut down"});
    expectInOrder(r.out, {
                             "(built-in verification)",
                             "service: Hello! This short conversation verifies your identity.",
                             "  options: [1] Personal use [2] Business",
                             "tap: the link in the greeting",
                             "screen: web",
                             "tap: support",
                             "screen: support",
                             "tap: Personal use",
                             "you: Personal use (delivered)",
                             "service: Which country issued your identity document?",
                             "screen: pick",
                             "tap: picker row 1",
                             "you: My document was issued in France (delivered)",
                             "service: Please take photos of both sides of your identity card.",
                             "screen: custom-camera",
                             "screen: preview-photo",
                             "screen: hint",
                             "service: Thank you. Now a short selfie video, please.",
                             "screen: rl-video",
                             "service: Last step: a quick liveness check of your face.",
                             "liveness plug-in loaded",
                             "screen: scripted-zoom-session",
                             "service: Thank you! Your photos, video and liveness check are received.",
                             "verification complete: accepted",
                             "screenshots: ",
                             "upload document-photos: image/jpeg",
                             "upload selfie-video: video/mp4",
                             "upload liveness-check: image/jpeg",
                             "connection: shut down",
                         });
    EXPECT_EQ(r.out.find("(refused"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("demo-token"), std::string::npos) << "the access token never reaches the output";
    for (const char* screen : {"chat", "web", "support", "pick", "custom-camera", "preview-photo", "hint", "rl-video",
                               "scripted-zoom-session", "chat-final"}) {
        bool found = false;
        for (const auto& entry : fs::directory_iterator(shots))
            found =
                found || entry.path().filename().string().find(std::string("-") + screen + ".png") != std::string::npos;
        EXPECT_TRUE(found) << "no screenshot of " << screen;
    }
    // The pictures show the applicant's card and face: the user's alone.
    EXPECT_EQ(fs::status(shots).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto& entry : fs::directory_iterator(shots))
        EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << entry.path();
    // Each screen of the road against its committed picture. Clock times and the live camera and
    // face pictures differ from run to run: those screens get more room. The final chat is compared
    // below its movie row, which shows a frame of the recorded selfie.
    compareRoad(shots, "road",
                {
                    {"chat", 0.02},
                    {"web", 0.02},
                    {"support", 0.02},
                    {"pick", 0.02},
                    {"camera-1", 0.12},
                    {"preview-photo", 0.06},
                    {"hint", 0.02},
                    {"camera-2", 0.12},
                    {"preview-2", 0.06},
                    {"rl-video", 0.12},
                    {"scripted-zoom-session", 0.12},
                    {"chat-final", 0.04, 0.36},
                });
}

// The program's own defaults are the main job (scripts/demo.sh): the real portrait as the front
// camera, the face tracker's dots on the selfie screen, the selfie stages passed by the portrait's
// turns and nods, the face-scan engine's scan of the camera's picture in its oval, judged by the
// service, a selfie movie and a liveness photo that show the face, and every text legible. The
// tracker and the scan analyse every frame: with the sanitizers the road takes about twice as long
// as the scripted one, past its time-out on a loaded machine, so it runs in the optimised build.
TEST_F(DemoRunTest, TheDefaultsAreTheMainJob_RealPortraitPassesTheSelfieAndTheFaceScan) {
    if (kSanitized) GTEST_SKIP() << "the real face tracker's road runs in the optimised build";
    if (!facescan::FaceAnalyzer::modelInstalled() || !fs::exists("/usr/lib/python3/dist-packages/skimage/data"))
        GTEST_SKIP() << "libdlib-data or python3-skimage is not installed";
    const fs::path shots = dir_ / "shots", data = dir_ / "data";
    const ProgramRun r = run("--timeout 360 --data-dir '" + data.string() + "' --screenshots '" + shots.string() + "'",
                             "QV_SCREEN_TEXTS=1 ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectInOrder(r.out, {"face: portrait:", "screen: rl-video", "you: [1 media file(s)] Record the video (delivered)",
                          "liveness plug-in loaded", "screen: face-scan-session", "verification complete: accepted",
                          "upload selfie-video: video/mp4", "upload liveness-check: image/jpeg"});
    // The selfie screen below the live picture (its texts and the head icon of the stage).
    compareRoad(shots, "real-face", {{"rl-video", 0.04, 0.6}});
    // The scan shows the camera's picture, not a flat screen: the middle of the screen is no one
    // colour.
    {
        fs::path scan;
        for (const auto& entry : fs::directory_iterator(shots))
            if (entry.path().filename().string().ends_with("-face-scan-session.png")) scan = entry.path();
        ASSERT_FALSE(scan.empty()) << "no screenshot of the scan";
        const ui::Image picture = ui::Image::fromFile(scan);
        const std::vector<std::uint8_t> bgra = picture.bgraBytes();
        const int w = picture.pixelWidth(), h = picture.pixelHeight();
        std::map<std::uint32_t, int> counts;
        int seen = 0;
        for (int y = h / 4; y < h * 3 / 4; y += 2)
            for (int x = w / 4; x < w * 3 / 4; x += 2, ++seen) {
                const auto* p = &bgra[(static_cast<std::size_t>(y) * w + x) * 4];
                ++counts[((p[2] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[0] >> 3)];
            }
        int commonest = 0;
        for (const auto& [colour, n] : counts) commonest = std::max(commonest, n);
        EXPECT_LT(commonest, seen / 5) << "the scan shows no camera picture: " << scan;
        EXPECT_GT(counts.size(), 200u) << "the scan shows no camera picture: " << scan;
    }
    // The README's pictures (scripts/readme-pictures.sh) show what this run shows.
    for (const auto& [picture, screen, tolerance, fromTop] : {std::tuple{"demo-camera.png", "camera-1", 0.12, 0.0},
                                                              std::tuple{"demo-chat.png", "chat-final", 0.04, 0.36}}) {
        const ui::Image readme = ui::Image::fromFile(fs::path(QV_SOURCE_DIR) / "docs" / "images" / picture);
        ASSERT_FALSE(readme.isNull()) << picture;
        fs::path shot;
        for (const auto& entry : fs::directory_iterator(shots))
            if (entry.path().filename().string().ends_with(std::string("-") + screen + ".png")) shot = entry.path();
        ASSERT_FALSE(shot.empty()) << "no screenshot of " << screen;
        const ui::Image small = ui::Image::fromFile(shot).scaledTo(readme.size());
        EXPECT_LT(ui::imageDifference(lowerPart(small, fromTop), lowerPart(readme, fromTop), 48), tolerance)
            << picture << " is not what the main job shows now (bash scripts/readme-pictures.sh): " << shot;
    }
    // The portrait's colour profile chunk makes libpng warn unless it is left out.
    EXPECT_EQ(r.err.find("libpng"), std::string::npos) << r.err;
    EXPECT_EQ(illegibleTexts(shots, kThemeFixedPairs), "");
    // The final chat with the liveness check's sample photo, kept where a person can look at it;
    // the photo shows the face.
    fs::path finalChat;
    for (const auto& entry : fs::directory_iterator(shots))
        if (entry.path().filename().string().ends_with("-chat-final.png")) finalChat = entry.path();
    ASSERT_FALSE(finalChat.empty()) << "no final chat";
    fs::copy_file(finalChat, fs::path(QV_BINARY_DIR) / "screenshots" / "demo" / "real-face-chat-final.png",
                  fs::copy_options::overwrite_existing);
    {
        const ui::Image chat = ui::Image::fromFile(finalChat);
        av::Frame frame;
        frame.width = chat.pixelWidth();
        frame.height = chat.pixelHeight();
        frame.bgra = chat.bgraBytes();
        facescan::FaceAnalyzer analyzer(facescan::FaceAnalyzer::sharedModel());
        EXPECT_TRUE(analyzer.analyze(frame).found) << "no face in the final chat's liveness photo: " << finalChat;
    }
    // The recorded selfie shows the face: a picture from its middle has one.
    fs::path movie;
    for (const auto& entry : fs::recursive_directory_iterator(data))
        if (entry.path().extension() == ".mp4") movie = entry.path();
    ASSERT_FALSE(movie.empty()) << "no selfie movie in the data folder";
    const fs::path still = dir_ / "selfie-middle.png";
    const std::string grab =
        "ffmpeg -v error -y -ss 2 -i '" + movie.string() + "' -frames:v 1 '" + still.string() + "'";
    ASSERT_EQ(std::system(grab.c_str()), 0);
    const ui::Image picture = ui::Image::fromFile(still);
    ASSERT_FALSE(picture.isNull());
    av::Frame frame;
    frame.width = picture.pixelWidth();
    frame.height = picture.pixelHeight();
    frame.bgra = picture.bgraBytes();
    facescan::FaceAnalyzer analyzer(facescan::FaceAnalyzer::sharedModel());
    EXPECT_TRUE(analyzer.analyze(frame).found) << "no face in the selfie movie " << movie;
}

// The road in the dark look: the screens that have one against their own pictures.
TEST_F(DemoRunTest, DarkLookOfTheRoad) {
    if (kSanitized) GTEST_SKIP() << kVariantInOptimisedBuild;
    const fs::path shots = dir_ / "shots";
    const ProgramRun r =
        run("--timeout 360 --dark --scripted-face --screenshots '" + shots.string() + "'", "QV_SCREEN_TEXTS=1 ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    compareRoad(shots, "road/dark", {{"chat", 0.02}, {"support", 0.02}, {"pick", 0.02}, {"chat-final", 0.04, 0.36}});
    EXPECT_EQ(illegibleTexts(shots, kThemeFixedPairs), "");
}

// Frames that show no card: the robot says that the tracker found none and the time-out names it.
TEST_F(DemoRunTest, FramesWithoutACard_TheRunSaysTheTrackerFoundNone) {
    if (kSanitized) GTEST_SKIP() << kVariantInOptimisedBuild;
    const fs::path frames = emptyFrames();
    const fs::path shots = dir_ / "shots";
    const ProgramRun r =
        run("--timeout 35 --scripted-face --frames '" + frames.string() + "' --screenshots '" + shots.string() + "'");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The last picture is named after the screen the run ended on.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(shots)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_FALSE(names.empty());
    EXPECT_TRUE(names.back().ends_with("-custom-camera-final.png")) << names.back();
    EXPECT_NE(r.out.find("camera: the document tracker has found no card in 15 s of frames"), std::string::npos)
        << r.out;
    EXPECT_NE(r.err.find("on the document camera: the tracker found no card"), std::string::npos) << r.err;
}

// With the shutter offered, the photos of such frames are taken by hand and the road goes on.
TEST_F(DemoRunTest, FramesWithoutACard_ManualShutterTakesThePhotos) {
    if (kSanitized) GTEST_SKIP() << kVariantInOptimisedBuild;
    const fs::path frames = emptyFrames();
    const ProgramRun r = run("--timeout 360 --scripted-face --manual-shutter --frames '" + frames.string() + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectInOrder(r.out, {"screen: custom-camera", "tap: shutter", "screen: preview-photo", "screen: hint",
                          "tap: shutter", "verification complete: accepted"});
}

TEST_F(DemoRunTest, ScriptedAnswersPickTheirOptionsAndTheStoreStaysInTheGivenFolder) {
    if (kSanitized) GTEST_SKIP() << kVariantInOptimisedBuild;
    const ProgramRun r = run("--timeout 360 --scripted-face --answer 2 --answer 3 --applicant a-42 --data-dir '" +
                             (dir_ / "data").string() + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectInOrder(r.out, {"tap: Business", "you: Business (delivered)", "tap: picker row 3",
                          "you: My document was issued in Italy (delivered)", "verification complete: accepted"});
    EXPECT_TRUE(fs::exists(dir_ / "data")) << "the store lives in the data folder";
    EXPECT_FALSE(fs::is_empty(dir_ / "data"));
    EXPECT_TRUE(fs::is_directory(dir_ / "data" / "screenshots")) << "screenshots go under the data folder";
}

// A separately started service and a camera that shows image files made by the frame generator.
TEST_F(DemoRunTest, SeparateServiceAndImageFilesAsTheCamera) {
    if (kSanitized) GTEST_SKIP() << kVariantInOptimisedBuild;
    const fs::path bin = fs::path(QV_BINARY_DIR) / "bin";
    const fs::path frames = dir_ / "frames";
    const std::string generate = "'" + (bin / "qv-framegen").string() + "' --out '" + frames.string() +
                                 "' --sequence steady --count 12 --seed 3 > /dev/null";
    ASSERT_EQ(std::system(generate.c_str()), 0);
    // The generator writes what the sensor delivers; as photos they are upright, a quarter turn on.
    const std::string upright = "for f in '" + frames.string() +
                                "'/*.png; do ffmpeg -nostdin -v error -y -i \"$f\" -vf transpose=1 \"$f.png\" && "
                                "mv \"$f.png\" \"$f\" || exit 1; done";
    ASSERT_EQ(std::system(upright.c_str()), 0);
    // The service prints its address once it listens; reading the pipe waits for that line.
    const std::string start =
        "echo $$; exec timeout -k 5 400 '" + (bin / "qv-reference-service").string() + "' --demo --lifetime 390";
    FILE* service = ::popen(start.c_str(), "r");
    ASSERT_NE(service, nullptr);
    char line[256] = {};
    const pid_t pid = std::fgets(line, sizeof line, service) ? static_cast<pid_t>(std::atol(line)) : 0;
    std::string address;
    if (std::fgets(line, sizeof line, service) && std::string(line).rfind("listening ", 0) == 0) {
        address = std::string(line + 10);
        while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
    }
    ProgramRun r;
    if (!address.empty())
        r = run("--timeout 360 --base-url " + address + " --data-dir '" + (dir_ / "data").string() + "' --frames '" +
                    frames.string() + "'",
                "QV_IGNORE_SSL_KEY=1 ");  // plain ws and http on loopback
    if (pid > 0) ::kill(pid, SIGTERM);
    ::pclose(service);
    ASSERT_FALSE(address.empty()) << "the service gave no address";
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectInOrder(r.out, {"service: " + address + "\n", "screen: custom-camera", "screen: preview-photo",
                          "verification complete: accepted"});
}

// The same road in a desktop window on a virtual display, with a picture of the real window.
TEST_F(DemoRunTest, WindowUnderAVirtualDisplayShowsTheChat) {
    if (kSanitized) GTEST_SKIP() << kVariantInOptimisedBuild;
    if (std::system("command -v xvfb-run > /dev/null") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path shots = dir_ / "shots";
    const ProgramRun r =
        run("--timeout 360 --scripted-face --window --screenshots '" + shots.string() + "'", "xvfb-run -a ");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectInOrder(r.out, {"window: ", "screen: custom-camera", "verification complete: accepted"});
    EXPECT_TRUE(fs::exists(shots / "window-chat.png"));
    // The camera's picture in the real window: the middle of the viewfinder is not black.
    const ui::Image camera = ui::Image::fromFile(shots / "window-camera.png");
    ASSERT_FALSE(camera.isNull()) << r.out;
    const auto bgra = camera.bgraBytes();
    const int w = camera.pixelWidth(), h = static_cast<int>(bgra.size() / 4 / std::max(1, w));
    int lit = 0, seen = 0;
    for (int y = h * 3 / 10; y < h * 6 / 10; y += 2)
        for (int x = w / 4; x < w * 3 / 4; x += 2, ++seen) {
            const auto* p = &bgra[(static_cast<std::size_t>(y) * w + x) * 4];
            lit += std::max({p[0], p[1], p[2]}) > 60;
        }
    EXPECT_GT(lit, seen / 2) << "the window shows no camera picture: " << shots / "window-camera.png";
    // Every screen as headless, the camera's two pictures included.
    EXPECT_NE(r.out.find("screenshots: 18 in"), std::string::npos) << r.out;
}

TEST_F(DemoRunTest, BadOptionsGiveUsageAndStatus2) {
    for (const char* args : {"--no-such-option", "--base-url https://svc.example.com", "--timeout", "--interactive",
                             "--frames", "--camera /dev/sda", "--video /no/such/file"}) {
        const ProgramRun r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage: qvkyc-demo"), std::string::npos) << args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << args;
    }
}

// A file that is no video: one line of the program's own, none of the video library's back ends.
TEST_F(DemoRunTest, AVideoThatIsNoVideoGivesOneClearLine) {
    const ProgramRun r = run("--scripted-face --video /etc/passwd --timeout 30");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("/etc/passwd"), std::string::npos) << r.err;
    // The sanitizer build's leak checker closes stderr with its own table of suppressions used.
    const std::string own =
        r.err.substr(0, r.err.find("-----------------------------------------------------\nSuppressions used:"));
    EXPECT_EQ(std::count(own.begin(), own.end(), '\n'), 1) << r.err;
}

TEST_F(DemoRunTest, AnUnreachableServiceEndsInFailureAtTheTimeOut) {
    // Port 1 on loopback refuses at once; plain ws so no TLS is attempted.
    const ProgramRun r =
        run("--scripted-face --base-url 127.0.0.1:1 --timeout 2 --data-dir '" + (dir_ / "data").string() + "'");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("connection: failed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("timed out after 2 s"), std::string::npos) << r.err;
}

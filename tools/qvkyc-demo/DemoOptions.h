#pragma once
// The command line of qvkyc-demo.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qvdemo {

// A real person's photo that Debian's scikit-image ships ("--front-camera portrait").
inline constexpr const char* kPortrait = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
// The front camera of "--front-camera portrait" and of a run that names none: the photo with its
// face's place (x, y, width).
inline const std::string kPortraitCamera = std::string("portrait:") + kPortrait + "@225,130,93";

struct DemoOptions {
    // "HOST[:PORT][/PREFIX]"; none: the built-in verification on an in-process loopback service.
    std::optional<std::string> baseUrl;
    std::string applicantId = "demo-applicant";
    std::string token = "demo-token";
    std::string locale = "en_US";
    // none: a fresh temporary folder with the built-in service, else the SDK's default data folder.
    std::optional<std::filesystem::path> dataDir;
    std::chrono::seconds timeout{60};
    // The n-th choice among several options (buttons, picker rows) takes option answers[n-1]
    // (from 1); later ones the first.
    std::vector<int> answers;
    // PNGs of every new screen and of the chat after each answer; none: a folder under the data
    // folder.
    std::optional<std::filesystem::path> screenshots;
    // The camera: image files in order (`--frames`), a video file, a V4L2 device, else the seeded
    // synthetic document scene.
    std::vector<std::filesystem::path> frames;
    std::optional<std::filesystem::path> video;
    std::optional<std::string> camera;
    // The front camera as a device description ("v4l2:N", "folder:DIR", "portrait:FILE[@X,Y,W]"),
    // followed by the face tracker and scanned by the face-scan engine; the portrait unless
    // `scriptedFace`, which gives none.
    std::optional<std::string> frontCamera;
    // A drawn face with the scripted face tracker and scan instead of the real ones.
    bool scriptedFace = false;
    // The microphone: "pulse[:DEVICE]", "alsa[:DEVICE]" or "wav:FILE"; none: the words of the selfie
    // step spoken by espeak-ng into a WAV file (a tone where espeak-ng is missing).
    std::optional<std::string> microphone;
    // The liveness plug-in loaded from the start, so that every video step opens the liveness
    // screen; without it the plug-in is loaded after the first selfie video.
    bool livenessFromStart = false;
    // A desktop window at human pace instead of the headless run; with `interactive` the person at
    // the window answers.
    bool window = false;
    bool interactive = false;
    // The document camera without automatic capture: the shutter shows at once.
    bool manualShutter = false;
    // The screens in their dark look.
    bool dark = false;
    bool debug = false;
    bool help = false;
};

struct UsageError {
    std::string message;
};

// Parses the arguments after the program name.
std::variant<DemoOptions, UsageError> parseDemoOptions(const std::vector<std::string>& args);
std::string demoUsage();

}  // namespace qvdemo

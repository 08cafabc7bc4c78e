// A host in one file, built against the installed SDK alone. Two roads:
//   the chat (default): sets up an applicant, connects, presents the chat in a headless window and
//     ends on the verification result;
//   --liveness: the stand-alone 3D liveness check (QVLiveness3D) for the applicant, ending on its
//     status.
// Run `example-host --help` for the options. QV_IGNORE_SSL_KEY=1 for a plain ws/http service on
// this machine.
#include "platform/av/DeviceRegistry.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/facescan/PortraitPlacement.h"
#include "platform/facescan/ScriptedZoomSDK.h"
#include "platform/foundation/Environment.h"
#include "platform/foundation/FileLocations.h"
#include "platform/ui/GuiApplication.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/facade/QVFacade.h"
#include "sdk/liveness/QVLiveness3D.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: example-host [OPTIONS] HOST:PORT[/PREFIX] [SCREENSHOT.png]\n"
    "Runs a verification against the service at HOST:PORT and exits 0 when it is accepted; the\n"
    "chat's picture at the end goes to SCREENSHOT.png.\n"
    "  --liveness           the stand-alone liveness check instead of the chat: exits 0 when the\n"
    "                       check passes\n"
    "  --front-camera DESC  the front camera for the face scan, a frame-source description\n"
    "                       (portrait:PHOTO: a photo's face held as a phone is; v4l2:N a webcam)\n"
    "  --scripted-scan      a scripted face scan that passes at once (for tests), no camera\n"
    "  --data-dir DIR       the SDK's data folder (default: $XDG_DATA_HOME/quorvane-example-host)\n"
    "  --timeout SECONDS    give up after this long (default 60)\n"
    "  --help               this text\n"
    "Exit status: 0 accepted or passed, 1 not accepted, refused or timed out, 2 on bad options.\n";

struct Options {
    std::string service;
    std::optional<std::string> screenshot;
    bool liveness = false;
    bool scriptedScan = false;
    std::optional<std::string> frontCamera;
    std::optional<std::filesystem::path> dataDir;
    std::chrono::seconds timeout{60};
};

int usage(const std::string& problem) {
    std::cerr << "example-host: " << problem << "\n" << kUsage;
    return 2;
}

// Answers an exit status when the options say to stop at once.
std::optional<int> parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--liveness") {
            options.liveness = true;
        } else if (arg == "--scripted-scan") {
            options.scriptedScan = true;
        } else if (arg == "--front-camera" || arg == "--data-dir" || arg == "--timeout") {
            const auto v = value();
            if (!v || v->empty()) return usage(arg + " needs a value");
            if (arg == "--front-camera") options.frontCamera = *v;
            if (arg == "--data-dir") options.dataDir = *v;
            if (arg == "--timeout") {
                if (v->find_first_not_of("0123456789") != std::string::npos || v->size() > 6)
                    return usage("--timeout " + *v + ": give whole seconds");
                options.timeout = std::chrono::seconds(std::stol(*v));
            }
        } else if (arg.rfind("-", 0) == 0) {
            return usage("unknown option " + arg);
        } else if (options.service.empty()) {
            options.service = arg;
        } else if (!options.screenshot) {
            options.screenshot = arg;
        } else {
            return usage("unexpected argument " + arg);
        }
    }
    if (options.service.empty()) return usage("no service address");
    return std::nullopt;
}

// A folder of this host's own, so that another host's applicant never empties it.
std::filesystem::path defaultDataDirectory() {
    const auto xdg = foundation::env::get("XDG_DATA_HOME");
    if (xdg && !xdg->empty()) return std::filesystem::path(*xdg) / "quorvane-example-host";
    const auto home = foundation::env::get("HOME");
    return std::filesystem::path(home.value_or(".")) / ".local/share/quorvane-example-host";
}

void writeScreenshot(ui::Window& window, const Options& options) {
    if (!options.screenshot) return;
    // A second more for the screen to show its last state, then its picture.
    dispatch::RunLoop::main().runUntil([] { return false; }, std::chrono::seconds(1));
    window.snapshot(1).writePng(*options.screenshot);
}

int runChat(ui::Window& window, const Options& options) {
    const auto engine = QVFacade::setupForApplicant("example-applicant", "example-token", "en", "support@example.org",
                                                    options.service, nullptr, nullptr);
    if (!engine) {
        std::cerr << "set-up failed: no applicant record could be stored in "
                  << foundation::FileLocations::dataDirectory().string() << "\n";
        return 1;
    }
    std::optional<bool> accepted;
    std::optional<std::string> unreachable;
    // The first failed attempt ends the run (the SDK would go on retrying with a growing delay).
    engine->setOnConnectionFailed([&](const foundation::Error& error, std::int64_t, bool, std::int64_t, auto reply) {
        unreachable = error.localizedDescription();
        reply(false, 0);
    });
    engine->connectWithExpirationHandler([&] { unreachable = "the service refused the access token"; },
                                         [&](bool ok) { accepted = ok; });
    window.setRootViewController(QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Verification")));
    window.makeKeyAndVisible();

    dispatch::RunLoop::main().runUntil([&] { return accepted || unreachable; }, options.timeout);
    if (accepted) writeScreenshot(window, options);
    engine->shutdown();
    if (unreachable) {
        std::cerr << "cannot reach the service at " << options.service << ": " << *unreachable << "\n";
        return 1;
    }
    std::cout << "verification: " << (!accepted ? "no result" : *accepted ? "accepted" : "not accepted") << "\n";
    return accepted.value_or(false) ? 0 : 1;
}

int runLiveness(ui::Window& window, const Options& options) {
    if (options.scriptedScan) {
        // Ready at once; one live face after a short look.
        auto scan = facescan::ScriptedZoomSDK::shared();
        scan->reset();
        scan->makeReady();
        scan->setResultDelay(std::chrono::milliseconds(300));
        scan->queueResult({.sessionId = "example-session"});
    } else if (options.frontCamera) {
        // A photo is held as a person holds a phone, sized from the face found in it.
        std::string camera = *options.frontCamera;
        if (camera.rfind("portrait:", 0) == 0 && camera.find('@') == std::string::npos)
            camera = facescan::portraitSourceFor(camera.substr(9));
        foundation::Error error;
        if (!av::DeviceRegistry::shared().addCamera(av::DevicePosition::Front, camera, &error)) {
            std::cerr << "--front-camera " << *options.frontCamera << ": " << error.localizedDescription() << "\n";
            return 2;
        }
    }
    std::optional<QVLiveness3DStatus> status;
    auto entry = QVLiveness3D::create(
        0, options.service, "example-applicant", "example-token", "en",
        [](QVLiveness3D::TokenReply reply) { reply(std::nullopt); },  // no new token to give
        [&](const std::shared_ptr<ui::ViewController>&, QVLiveness3DStatus s,
            const std::shared_ptr<const QVLiveness3DResult>& result) {
            status = s;
            if (result) std::cout << "liveness result: " << result->description() << "\n";
        });
    auto root = std::make_shared<ui::ViewController>();
    window.setRootViewController(root);
    window.makeKeyAndVisible();
    root->presentViewController(entry->getController(), false);

    dispatch::RunLoop::main().runUntil([&] { return status.has_value(); }, options.timeout);
    if (root->presentedViewController()) root->dismissViewController(false);
    std::cout << "liveness: " << (status ? QVLiveness3D::descriptionForStatus(*status) : std::string("no result"))
              << "\n";
    return status == 5 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const auto stop = parse(argc, argv, options)) return *stop;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // headless unless told otherwise
    foundation::FileLocations::setDataDirectory(options.dataDir.value_or(defaultDataDirectory()));
    dispatch::MainQueue::bindMainThread();
    ui::ensureGuiApplication();
    ui::Window window(ui::DeviceProfile::phone8());
    return options.liveness ? runLiveness(window, options) : runChat(window, options);
}

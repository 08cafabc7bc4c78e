// Shows the demo scene in a desktop window. Headless machines: xvfb-run -a qv-ui-scene
// Pass --quit-after=MS to close it by itself (smoke runs).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Window.h"
#include "platform/ui/host/DemoScene.h"
#include "platform/ui/host/HostWindow.h"

// The desktop session libraries (D-Bus) keep buffers until exit; leak reports of them are noise here.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: qv-ui-scene [--quit-after=MS] [Qt options such as -platform offscreen]\n"
        "Shows the UI demo scene in a desktop window (xvfb-run -a qv-ui-scene on a machine without a\n"
        "display); --quit-after closes it after MS milliseconds.\n"
        "Exit status: 0 when the window closed, 2 bad options.\n";
    int quitAfter = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strncmp(argv[i], "--quit-after=", 13) == 0) {
            quitAfter = std::atoi(argv[i] + 13);
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            std::fprintf(stderr, "qv-ui-scene: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    ui::DeviceProfile::setCurrent(ui::demoSceneProfile());
    return ui::runHostApplication(
        argc, argv,
        [](ui::Window& w) {
            w.setProfile(ui::demoSceneProfile());
            ui::buildDemoScene(w);
        },
        quitAfter);
}

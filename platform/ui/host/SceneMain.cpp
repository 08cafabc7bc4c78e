// Shows the demo scene in a desktop window. Headless machines: xvfb-run -a qv-ui-scene
// Pass --quit-after=MS to close it by itself (smoke runs).
#include <cstdlib>
#include <cstring>

#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Window.h"
#include "platform/ui/host/DemoScene.h"
#include "platform/ui/host/HostWindow.h"

// The desktop session libraries (D-Bus) keep buffers until exit; leak reports of them are noise here.
extern "C" const char* __lsan_default_options() { return "detect_leaks=0"; }

int main(int argc, char** argv) {
    int quitAfter = 0;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--quit-after=", 13) == 0) quitAfter = std::atoi(argv[i] + 13);
    ui::DeviceProfile::setCurrent(ui::demoSceneProfile());
    return ui::runHostApplication(
        argc, argv,
        [](ui::Window& w) {
            w.setProfile(ui::demoSceneProfile());
            ui::buildDemoScene(w);
        },
        quitAfter);
}

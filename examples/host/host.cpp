// A host in one file: sets up an applicant, connects, presents the chat in a headless window and
// ends on the verification result.
//   example-host HOST:PORT [SCREENSHOT.png]
// (QV_IGNORE_SSL_KEY=1 for a plain ws/http service on this machine.) Exit status 0 when the
// verification was accepted.
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/GuiApplication.h"
#include "platform/ui/Image.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "platform/ui/text/AttributedString.h"
#include "sdk/core/engine/QVEngine.h"
#include "sdk/core/facade/QVFacade.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: example-host HOST:PORT [SCREENSHOT.png]\n";
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);  // headless unless told otherwise
    dispatch::MainQueue::bindMainThread();
    ui::ensureGuiApplication();
    ui::Window window(ui::DeviceProfile::phone8());

    const auto engine = QVFacade::setupForApplicant("example-applicant", "example-token", "en", "support@example.org",
                                                    argv[1], nullptr, nullptr);
    if (!engine) {
        std::cerr << "set-up failed: no applicant record could be stored\n";
        return 1;
    }
    std::optional<bool> accepted;
    engine->connectWithExpirationHandler([&] { accepted = false; }, [&](bool ok) { accepted = ok; });
    window.setRootViewController(QVFacade::getChatControllerWithAttributedTitle(ui::AttributedString("Verification")));
    window.makeKeyAndVisible();

    auto& loop = dispatch::RunLoop::main();
    loop.runUntil([&] { return accepted.has_value(); }, std::chrono::seconds(60));
    if (argc > 2) {  // a second more for the chat to show the last messages, then its picture
        loop.runUntil([] { return false; }, std::chrono::seconds(1));
        window.snapshot(1).writePng(argv[2]);
    }
    engine->shutdown();
    std::cout << "verification: " << (!accepted ? "no result" : *accepted ? "accepted" : "not accepted") << "\n";
    return accepted.value_or(false) ? 0 : 1;
}

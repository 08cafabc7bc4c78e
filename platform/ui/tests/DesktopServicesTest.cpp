// The desktop services under a display: run by `xvfb-run -a` (the "desktop" CTest entry); without
// a display every test here but the headless one skips.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/services/DesktopServices.h"
#include "platform/ui/services/Services.h"
#include "platform/ui/testing/UiTestEnvironment.h"

// Handed to the spawned xclip so that it finds the same display as this process.
extern char** environ;

namespace ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file that does not exist yet gives an empty string, which lets opened() poll before the
// handler has run.
std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A link and mail handler registered for this test only (XDG data and config folders of its own):
// it appends each address it is given to a file.
class DesktopServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves dir_ empty. TearDown still runs after a skip, hence its check
        // before removing the folder.
        if (!hasDesktopSession()) GTEST_SKIP() << "no desktop session: run under xvfb-run -a";
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir_ = fs::temp_directory_path() / ("qv-desktop-" + std::to_string(::getpid()));
        fs::create_directories(dir_ / "data" / "applications");
        fs::create_directories(dir_ / "config");
        const fs::path handler = dir_ / "handler.sh";
        // The script adds one line per call, so a test can wait for a number of lines. The
        // temporary stream closes at the end of the statement, so the file is complete before
        // anything uses it.
        std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (dir_ / "opened.txt").string() << "'\n";
        // A newly written file is not executable, and the desktop entry runs the script directly.
        fs::permissions(handler, fs::perms::owner_all);
        std::ofstream(dir_ / "data" / "applications" / "qv-test-handler.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" << handler.string()
            << " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
        std::ofstream(dir_ / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                            "x-scheme-handler/https=qv-test-handler.desktop\n"
                                                            "x-scheme-handler/mailto=qv-test-handler.desktop\n";
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("BROWSER");
        // Must follow the environment changes above, so that the handler lookup meets this test's
        // folders rather than the user's own settings.
        ASSERT_TRUE(Services::installDesktopServices());
    }
    void TearDown() override {
        Services::reset();
        if (!dir_.empty()) fs::remove_all(dir_);
    }
    // What the handler was given, once it has written `lines` lines (bounded wait in real time).
    std::string opened(std::size_t lines) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        std::string text;
        while (std::chrono::steady_clock::now() < deadline) {
            text = readFile(dir_ / "opened.txt");
            // Each address ends with a newline, so a half-written line does not count. After ten
            // seconds whatever arrived is returned, and the caller's comparison shows it.
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
            std::this_thread::sleep_for(20ms);
        }
        return text;
    }
    fs::path dir_;
};

TEST_F(DesktopServicesTest, CopiedTextIsOnTheSystemClipboard) {
    Services::shared().pasteboard->setString("help@example.org");
    EXPECT_EQ(Services::shared().pasteboard->string(), std::optional<std::string>("help@example.org"));
    // Another program reads the clipboard while this one serves it.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output goes into the pipe, and its copy of the read end is closed as it has no
    // use for it.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("xclip"), const_cast<char*>("-selection"), const_cast<char*>("clipboard"),
                    const_cast<char*>("-o"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "xclip", &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // On X11 the program that owns the clipboard hands over the text on request. A blocking wait
    // would stop the Qt events that answer xclip, and both would hang, so the loop polls and
    // processes events in turn.
    while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    std::string read;
    char buf[256];
    // read() reports the end once no write end is open, which is why the parent closed its own
    // after the spawn. Reading only after the child's exit works as the 16 bytes fit in the pipe;
    // a text larger than its buffer would block xclip.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) read.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(read, "help@example.org");
}

TEST_F(DesktopServicesTest, LinksAndMailGoToTheRegisteredHandler) {
    dispatch::TestRunLoop loop;
    auto& services = Services::shared();
    EXPECT_TRUE(services.mail->canSendMail()) << "a mailto handler is registered";
    // An optional tells "not answered yet" from an answer of false.
    std::optional<bool> result;
    services.urlOpener->open("https://example.org/help?x=1", [&](bool ok) { result = ok; });
    ASSERT_TRUE(loop.waitUntil([&] { return result.has_value(); }));
    EXPECT_TRUE(*result);
    EXPECT_EQ(opened(1), "https://example.org/help?x=1\n");
    services.mail->compose({{"help@example.org"}, "Help me", ""});
    // The handler appends, so the first address is still there. The space in the subject becomes
    // %20, and the empty body adds nothing to the link.
    EXPECT_EQ(opened(2), "https://example.org/help?x=1\nmailto:help@example.org?subject=Help%20me\n");
    // No handler for file links is set up here, and the opener must refuse them.
    EXPECT_FALSE(services.urlOpener->canOpen("file:///etc/passwd"));
}

// A plain test rather than one on the fixture, whose SetUp would skip it exactly when there is no
// display.
TEST(DesktopServicesHeadless, WithoutADisplayTheRecordingServicesStay) {
    const char* display = std::getenv("DISPLAY");
    // Copied at once, because the pointer from getenv may no longer be valid after the variable is
    // removed.
    const std::string saved = display ? display : "";
    ::unsetenv("DISPLAY");
    Services::reset();
    EXPECT_FALSE(Services::installDesktopServices());
    // The failed install must leave the recording opener in place, which the next lines prove by
    // reading back the address it noted.
    EXPECT_FALSE(dynamic_cast<DesktopUrlOpener*>(Services::shared().urlOpener.get()));
    Services::shared().urlOpener->open("https://example.org");
    EXPECT_EQ(Services::shared().urlOpener->opened, std::vector<std::string>{"https://example.org"});
    // Puts the display back for tests that run later in the same process.
    if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
    Services::reset();
}

}  // namespace
}  // namespace ui

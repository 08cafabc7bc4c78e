/*
 * Connects the platform services to the desktop by running small command-line tools and by using
 * Qt's clipboard. Links and mail both end in xdg-open: a message is first turned into a mailto:
 * address, then opened like any other link. The tools run through one helper that blocks until
 * they exit, so opening moves to its own thread and its result comes back on the main queue. The
 * clipboard is touched on the main thread alone; other threads read the in-memory slot of the base
 * class.
 */
#include "platform/ui/services/DesktopServices.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QClipboard>
#include <QGuiApplication>
#include <array>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Activity.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Url.h"
#include "platform/ui/GuiApplication.h"

extern char** environ;

namespace ui {
namespace {

std::string schemeOf(const std::string& url) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) return {};
    std::string s = url.substr(0, colon);
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Runs a program found on PATH with arguments (no shell); its exit status, -1 when it did not run.
int run(const std::vector<std::string>& args, std::string* output = nullptr) {
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output goes either into the pipe or to /dev/null. After the dup2 the child
    // closes both original ends and keeps only its standard output.
    if (output && pipe(pipeFds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its own write end, or the read below would never see end of file.
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    if (spawned != 0) {
        if (pipeFds[0] >= 0) close(pipeFds[0]);
        return -1;
    }
    if (pipeFds[0] >= 0) {
        std::array<char, 512> buf{};
        ssize_t n = 0;
        // Nothing more is appended once 4096 bytes are collected, which bounds the output kept.
        while ((n = read(pipeFds[0], buf.data(), buf.size())) > 0 && output->size() < 4096)
            output->append(buf.data(), static_cast<size_t>(n));
        close(pipeFds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool hasHandlerFor(const std::string& scheme) {
    std::string out;
    // Success alone is not enough: the output must also hold something other than white space.
    if (run({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme}, &out) != 0) return false;
    return out.find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

bool hasDesktopSession() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // A Qt platform such as "offscreen" rules a session out even when DISPLAY is set;
    // "wayland-egl" passes by its prefix.
    if (platform && std::string(platform) != "xcb" && std::string(platform).rfind("wayland", 0) != 0) return false;
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (display && *display) || (wayland && *wayland);
}

bool DesktopUrlOpener::canOpen(const std::string& url) const {
    const std::string scheme = schemeOf(url);
    if (scheme == "http" || scheme == "https") return true;
    return scheme == "mailto" && hasHandlerFor(scheme);
}

void DesktopUrlOpener::open(const std::string& url, std::function<void(bool)> completion) {
    opened.push_back(url);
    if (!canOpen(url)) {
        // A refusal is answered through the main queue too, so the completion does not run inside
        // this call.
        if (completion) dispatch::mainQueue()->async([completion] { completion(false); });
        return;
    }
    // xdg-open waits for some handlers; the main thread does not.
    auto token = std::make_shared<dispatch::ActivityToken>();
    // The thread captures copies and not this object, so the temporary opener in compose() may be
    // gone before the thread ends.
    std::thread([url, completion = std::move(completion), token] {
        const bool ok = run({"xdg-open", url}) == 0;
        if (completion) dispatch::mainQueue()->async([completion, ok] { completion(ok); });
    }).detach();
}

bool DesktopMailComposer::canSendMail() const { return hasHandlerFor("mailto"); }

void DesktopMailComposer::compose(const Message& m) {
    composed.push_back(m);
    std::string to;
    for (const auto& r : m.recipients) to += (to.empty() ? "" : ",") + foundation::Url::percentEncode(r, "@.+-_");
    std::string link = "mailto:" + to;
    // The first field present takes '?', a later one '&': subject S and body B give
    // "?subject=S&body=B", a body alone "?body=B".
    char sep = '?';
    if (!m.subject.empty())
        link += std::exchange(sep, '&') + std::string("subject=") + foundation::Url::percentEncode(m.subject);
    if (!m.body.empty()) link += sep + std::string("body=") + foundation::Url::percentEncode(m.body);
    DesktopUrlOpener().open(link);
}

void ClipboardPasteboard::setString(std::string s) {
    Pasteboard::setString(s);  // what other threads read
    auto put = [s = std::move(s)] {
        ensureGuiApplication();
        QGuiApplication::clipboard()->setText(QString::fromStdString(s));
    };
    if (dispatch::isMainThread())
        put();
    else
        dispatch::mainQueue()->async(std::move(put));
}

std::optional<std::string> ClipboardPasteboard::string() const {
    // Off the main thread this is the last string set through this object, not what another
    // program has copied since.
    if (!dispatch::isMainThread()) return Pasteboard::string();
    ensureGuiApplication();
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

}  // namespace ui

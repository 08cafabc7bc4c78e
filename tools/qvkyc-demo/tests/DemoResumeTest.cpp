// The sample host killed in the middle of a verification and started again over the same data
// folder against the same service: each run goes on where the last one stopped, the last one
// ends accepted, and the service took every reply and every upload once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tools/reference-service/DemoVerification.h"
#include "tools/reference-service/ReferenceService.h"
#include "tools/reference-service/WebSocketEndpoint.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizers = true;
#elif defined(__has_feature)
constexpr bool kUnderSanitizers = __has_feature(address_sanitizer);
#else
constexpr bool kUnderSanitizers = false;
#endif

// One run of the program: its output lines up to the kill (or its end) and how it ended.
struct DemoRun {
    std::string out;
    std::string log;  // the lines with the time since the start
    bool killed = false;
    int status = -1;  // the exit status when it ended by itself
};

// Runs qvkyc-demo with `args`; once the lines of `killAfter` have appeared in this order (none:
// never), kills it with SIGKILL, as a phone's system ends an app.
DemoRun runDemo(const std::vector<std::string>& args, const std::vector<std::string>& killAfter, const fs::path& dir,
                std::chrono::seconds limit) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    const std::string bin = (fs::path(QV_BINARY_DIR) / "bin" / "qvkyc-demo").string();
    const std::string err = (dir / "err.txt").string();
    const std::string tmp = (dir / "tmp").string();
    fs::create_directories(tmp);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (errFd >= 0) ::dup2(errFd, 2);
        ::close(pipeFds[0]);
        ::setenv("QV_IGNORE_SSL_KEY", "1", 1);  // plain ws and http on loopback
        ::setenv("TMPDIR", tmp.c_str(), 1);     // what a killed run leaves goes with the test
        std::vector<char*> argv{const_cast<char*>(bin.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    DemoRun run;
    std::size_t matched = 0, scanned = 0;
    using clock = std::chrono::steady_clock;
    const auto start = clock::now(), deadline = start + limit;
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n <= 0) break;  // the program ended
        run.out.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = run.out.find('\n', scanned)) != std::string::npos; scanned = eol + 1) {
            const std::string line = run.out.substr(scanned, eol - scanned);
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "%5.1f s  ",
                          std::chrono::duration<double>(clock::now() - start).count());
            run.log += stamp + line + "\n";
            if (matched < killAfter.size() && line.rfind(killAfter[matched], 0) == 0) ++matched;
        }
        if (!killAfter.empty() && matched == killAfter.size()) {
            ::kill(pid, SIGKILL);
            run.killed = true;
            break;
        }
    }
    if (!run.killed && std::chrono::steady_clock::now() >= deadline) ::kill(pid, SIGKILL);
    ::close(pipeFds[0]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    if (WIFEXITED(raw)) run.status = WEXITSTATUS(raw);
    return run;
}

// The built-in verification on a service of the test's own (its log is the test's to read) and a
// data folder, for runs of the program one after another.
class Road {
public:
    explicit Road(const fs::path& dir) : dir_(dir) {
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        started_ = service_.start();
        refservice::DemoVerification::Options options;
        options.withCapture = true;  // the scripted face scan's face maps pass
        verification_ = std::make_unique<refservice::DemoVerification>(service_, options);
        verification_->start();
    }
    ~Road() {
        verification_->stop();
        service_.stop();
        fs::remove_all(dir_);
    }
    bool started() const { return started_; }

    // One run, killed once `killAfter` has appeared (never when empty); its lines go to log().
    DemoRun run(const std::vector<std::string>& killAfter, int timeout = 150) {
        DemoRun r = runDemo({"--base-url", service_.baseAddress(), "--data-dir", (dir_ / "data").string(),
                             "--scripted-face", "--timeout", std::to_string(timeout)},
                            killAfter, dir_, std::chrono::seconds(timeout + 20));
        log_ += r.log + (r.killed ? "--- killed ---\n" : "--- ended " + std::to_string(r.status) + " ---\n");
        return r;
    }
    const std::string& log() const { return log_; }

    // What the service took: each reply's text with its client ids and how often they came (a
    // reply sent again after a kill comes again under its id), and the checked uploads per step.
    struct Taken {
        std::map<std::string, std::set<std::string>> replyIds;
        std::map<std::string, int> replyFrames;
        std::map<std::string, int> uploads;
        std::vector<std::string> refused;
    };
    Taken taken() {
        Taken t;
        for (const auto& frame : service_.webSocket().receivedFrames()) {
            const json j = json::parse(frame, nullptr, false);
            if (!j.is_object() || !j.contains("params")) continue;
            for (const auto& e : j["params"]) {
                t.replyIds[e.value("message", "")].insert(e.value("clientId", ""));
                ++t.replyFrames[e.value("message", "")];
            }
        }
        for (const auto& check : verification_->uploadChecks()) {
            ++t.uploads[check.scenarioCode];
            if (!check.problem.empty()) t.refused.push_back(check.scenarioCode + ": " + check.problem);
        }
        return t;
    }

    // Killed at each point in turn, then run to the end: the verification is accepted and the
    // service took every reply under one client id and one checked upload per step. Answers a
    // line that says what the service took.
    std::string expectAcceptedAfterKills(const std::vector<std::vector<std::string>>& kills, int lastTimeout = 150) {
        for (const auto& killAfter : kills) {
            const DemoRun r = run(killAfter);
            EXPECT_TRUE(r.killed) << "never reached " << killAfter.back() << ":\n" << log_;
            if (!r.killed) return "";
        }
        const DemoRun last = run({}, lastTimeout);
        EXPECT_EQ(last.status, 0) << log_;
        EXPECT_NE(last.out.find("verification complete: accepted"), std::string::npos) << log_;
        const Taken t = taken();
        std::string line = "replies:";
        for (const auto& [message, ids] : t.replyIds) {
            EXPECT_EQ(ids.size(), 1u) << message << "\n" << log_;
            line += " \"" + message + "\" " + std::to_string(ids.size()) + " id, " +
                    std::to_string(t.replyFrames.at(message)) + " frame(s);";
        }
        EXPECT_EQ(t.uploads,
                  (std::map<std::string, int>{{"document-photos", 1}, {"liveness-check", 1}, {"selfie-video", 1}}))
            << log_;
        EXPECT_TRUE(t.refused.empty()) << t.refused.front();
        line += " uploads:";
        for (const auto& [step, n] : t.uploads) line += " " + step + " " + std::to_string(n);
        return line;
    }

private:
    fs::path dir_;
    refservice::ReferenceService service_{{.lifetime = std::chrono::seconds(600)}};
    std::unique_ptr<refservice::DemoVerification> verification_;
    bool started_ = false;
    std::string log_;
};

fs::path testDir(const std::string& name) {
    return fs::path(QV_BINARY_DIR) / "tmp" / ("demo-resume-" + name + "-" + std::to_string(::getpid()));
}

// Killed just after a text reply, just after the photos' "Use it" (whether their upload had left
// or not) and once the selfie video was delivered (the next run needs the liveness check for the
// step after it), then run to the end.
TEST(DemoResumeTest, KilledAtThreePointsTheVerificationGoesOnToItsAcceptance) {
    if (kUnderSanitizers)
        GTEST_SKIP() << "the program's roads take minutes there: this one runs in the optimised build";
    Road road(testDir("three"));
    ASSERT_TRUE(road.started());
    road.expectAcceptedAfterKills(
        {{"tap: Personal use"}, {"tap: Next", "tap: Use it"}, {"you: [1 media file(s)] Record the video (delivered)"}});
}

// Ten roads, each stopped once at its own point (killed, or ended by a time-out on the selfie
// screen) and run again to the end; a line per road. Minutes long: run by hand with
// --gtest_also_run_disabled_tests --gtest_filter='*TenStops*'.
TEST(DemoResumeTest, DISABLED_TenStopsEachGoOnToAnAcceptedVerification) {
    struct Stop {
        const char* name;
        std::vector<std::string> killAfter;  // none: a time-out ends the first run
        int timeout = 150;
    };
    const std::vector<Stop> stops = {
        {"during connect", {"connection: connecting"}},
        {"just after a text reply", {"tap: Personal use"}},
        {"text reply delivered", {"you: Personal use (delivered)"}},
        {"just after a picker reply", {"tap: picker row 1"}},
        {"camera opening", {"tap: Take the photos"}},
        {"just after the photos' Use it", {"tap: Next", "tap: Use it"}},
        {"photos delivered", {"you: [2 media file(s)] Take the photos (delivered)"}},
        {"just after the video's Use it", {"screen: rl-video", "tap: Use it"}},
        {"during the liveness scan", {"screen: scripted-zoom-session"}},
        {"time-out on the selfie screen", {}, 18},
    };
    int n = 0;
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.name);
        Road road(testDir(std::to_string(++n)));
        ASSERT_TRUE(road.started());
        std::string line;
        if (stop.killAfter.empty()) {
            const DemoRun first = road.run({}, stop.timeout);
            EXPECT_EQ(first.status, 1) << road.log();
            EXPECT_NE(first.out.find("screen: rl-video"), std::string::npos) << road.log();
            line = road.expectAcceptedAfterKills({});
        } else {
            line = road.expectAcceptedAfterKills({stop.killAfter});
        }
        std::printf("%2d %-32s accepted; %s\n", n, stop.name, line.c_str());
        std::fflush(stdout);
    }
}

}  // namespace

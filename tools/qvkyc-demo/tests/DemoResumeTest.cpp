// The sample host killed in the middle of a verification and started again over the same data
// folder against the same service: each run goes on where the last one stopped, the last one
// ends accepted, and the service took every reply and every upload once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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
            std::snprintf(stamp, sizeof stamp, "%5.1f s  ", std::chrono::duration<double>(clock::now() - start).count());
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

class DemoResumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("demo-resume-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_TRUE(service_.start());
        refservice::DemoVerification::Options options;
        options.withCapture = true;  // the scripted face scan's face maps pass
        verification_ = std::make_unique<refservice::DemoVerification>(service_, options);
        verification_->start();
    }
    void TearDown() override {
        verification_->stop();
        service_.stop();
        fs::remove_all(dir_);
    }

    DemoRun run(const std::vector<std::string>& killAfter) {
        return runDemo({"--base-url", service_.baseAddress(), "--data-dir", (dir_ / "data").string(), "--scripted-face",
                        "--timeout", "150"},
                       killAfter, dir_, std::chrono::seconds(170));
    }

    // The applicant's replies as the service received them: each message with its client ids.
    std::map<std::string, std::set<std::string>> replies() {
        std::map<std::string, std::set<std::string>> out;
        for (const auto& frame : service_.webSocket().receivedFrames()) {
            const json j = json::parse(frame, nullptr, false);
            if (!j.is_object() || !j.contains("params")) continue;
            for (const auto& e : j["params"]) out[e.value("message", "")].insert(e.value("clientId", ""));
        }
        return out;
    }

    fs::path dir_;
    refservice::ReferenceService service_{{.lifetime = std::chrono::seconds(400)}};
    std::unique_ptr<refservice::DemoVerification> verification_;
};

// Killed just after a text reply, just after the photos' "Use it" (whether their upload had left
// or not) and once the selfie video was delivered (the next run needs the liveness check for the
// step after it), then run to the end.
TEST_F(DemoResumeTest, KilledAtThreePointsTheVerificationGoesOnToItsAcceptance) {
    const std::vector<std::vector<std::string>> kills = {
        {"tap: Personal use"}, {"tap: Next", "tap: Use it"}, {"you: [1 media file(s)] Record the video (delivered)"}};
    std::string all;
    for (const auto& killAfter : kills) {
        const DemoRun r = run(killAfter);
        all += r.log + "--- killed ---\n";
        ASSERT_TRUE(r.killed) << "never reached " << killAfter.back() << ":\n" << all;
    }
    const DemoRun last = run({});
    all += last.log;
    EXPECT_EQ(last.status, 0) << all;
    EXPECT_NE(last.out.find("verification complete: accepted"), std::string::npos) << all;

    // Each reply under one client id (sent again after a kill it may be: under the same id), and
    // one checked upload per step.
    for (const auto& [message, ids] : replies()) EXPECT_EQ(ids.size(), 1u) << message << "\n" << all;
    std::map<std::string, int> uploads;
    for (const auto& check : verification_->uploadChecks()) {
        ++uploads[check.scenarioCode];
        EXPECT_EQ(check.problem, "") << check.scenarioCode;
    }
    EXPECT_EQ(uploads, (std::map<std::string, int>{{"document-photos", 1}, {"liveness-check", 1}, {"selfie-video", 1}}))
        << all;
}

}  // namespace

// The stand-alone service program, started as a user starts it.
#include "tools/reference-service/tests/HttpFetch.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/types.h>

using refservice::testclient::fetch;

namespace {

// Runs the program with `options` until the test ends; address() is what it printed.
class ServiceProgram {
public:
    explicit ServiceProgram(const std::string& options) {
        const auto bin = std::filesystem::path(QV_BINARY_DIR) / "bin" / "qv-reference-service";
        // The shell prints its process id and exec then replaces it with timeout under the same
        // id, so the id read below belongs to timeout, which passes SIGTERM on to the program.
        // Should the test die, timeout ends the program after 120 seconds.
        const std::string start = "echo $$; exec timeout -k 5 120 '" + bin.string() + "' --lifetime 100 " + options;
        pipe_ = ::popen(start.c_str(), "r");
        if (!pipe_) return;
        char line[256] = {};
        if (std::fgets(line, sizeof line, pipe_)) pid_ = static_cast<pid_t>(std::atol(line));
        // The address follows the ten characters of "listening ". If the program ends without
        // printing such a line, address_ stays empty, which is how callers notice a failed start.
        if (std::fgets(line, sizeof line, pipe_) && std::string(line).rfind("listening ", 0) == 0) {
            address_ = std::string(line + 10);
            while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
        }
    }
    ~ServiceProgram() {
        // The signal must come before pclose(), which waits for the process to exit.
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        if (pipe_) ::pclose(pipe_);
    }
    const std::string& address() const { return address_; }

private:
    FILE* pipe_ = nullptr;
    pid_t pid_ = 0;
    std::string address_;
};

const char* kFaceMap = "resources/applicants/a-1/info/facemap";

}  // namespace

TEST(ServiceProgram, JudgesFaceMapsByDefaultAndTakesAPortAndAToken) {
    std::string port;
    {
        ServiceProgram service("");
        ASSERT_FALSE(service.address().empty());
        const auto r = fetch("http://" + service.address() + "/" + kFaceMap, "POST", "not json at all");
        EXPECT_EQ(r.status, 200);
        // A body that is not JSON still gets status 200; the refusal is in the verdict.
        EXPECT_EQ(nlohmann::json::parse(r.body).value("answer", ""), "RED") << r.body;
        port = service.address().substr(service.address().rfind(':') + 1);
    }
    // The port was free a moment ago; a connection of another test running beside this one can
    // take it meanwhile, so a few ports are tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        ServiceProgram service("--port " + port + " --token secret");
        // The fifth attempt skips this branch, so a port that is still taken fails the assertion
        // below.
        if (service.address().empty() && attempt < 4) {
            ServiceProgram any("");
            ASSERT_FALSE(any.address().empty());
            port = any.address().substr(any.address().rfind(':') + 1);
            continue;
        }
        ASSERT_EQ(service.address(), "127.0.0.1:" + port);
        const std::string base = "http://" + service.address() + "/";
        EXPECT_EQ(fetch(base + "config/ui").status, 401);
        EXPECT_EQ(fetch(base + "config/ui", "GET", {}, {"X-AUTH-TOKEN: secret"}).status, 200);
        break;
    }
}

TEST(ServiceProgram, RefusesABadPort) {
    // 65536 is one above the highest TCP port.
    for (const char* bad : {"0", "65536", "http", ""}) {
        SCOPED_TRACE(bad);
        const auto bin = std::filesystem::path(QV_BINARY_DIR) / "bin" / "qv-reference-service";
        const std::string command = "'" + bin.string() + "' --port='" + bad + "' > /dev/null 2>&1";
        const int status = std::system(command.c_str());
        // Exactly 2 is required, since a shell that cannot find the program exits with 127.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    }
}

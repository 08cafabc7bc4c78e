// Runs the built program as a user would: against its in-process reference service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class DemoRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(QV_BINARY_DIR) / "tmp" / ("demo-run-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The program with its own time-out, and an outer bound in case it hangs regardless.
    ProgramRun run(const std::string& args) {
        const fs::path out = dir_ / "out.txt", err = dir_ / "err.txt";
        const std::string command = "timeout -k 5 120 '" + (fs::path(QV_BINARY_DIR) / "bin" / "qvkyc-demo").string() +
                                    "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "'";
        const int raw = std::system(command.c_str());
        ProgramRun r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }
    // Each line appears, in this order.
    static void expectInOrder(const std::string& text, const std::vector<std::string>& lines) {
        std::size_t at = 0;
        for (const auto& line : lines) {
            const auto found = text.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << line << "\n--- output ---\n"
                                                << text;
            at = found + line.size();
        }
    }

    fs::path dir_;
};

}  // namespace

TEST_F(DemoRunTest, BuiltInVerificationRunsToTheResultWithTheFirstOptions) {
    const ProgramRun r = run("--timeout 60");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectInOrder(r.out, {
                             "(built-in verification)",
                             "connection: connecting",
                             "connection: established",
                             "service: Hello! This short conversation verifies your identity.",
                             "service: What will you use your account for?",
                             "  options: [1] Personal use [2] Business",
                             "answer: Personal use",
                             "you: Personal use (delivered)",
                             "service: Which country issued your identity document?",
                             "answer: Choose a country",
                             "picked: France",
                             "you: My document was issued in France (delivered)",
                             "service: Thank you! France is noted. Your verification is complete.",
                             "verification complete: accepted",
                             "connection: shut down",
                         });
    EXPECT_EQ(r.out.find("demo-token"), std::string::npos) << "the access token never reaches the output";
}

TEST_F(DemoRunTest, ScriptedAnswersPickTheirOptionsAndTheStoreStaysInTheGivenFolder) {
    const ProgramRun r =
        run("--timeout 60 --answer 2 --answer 3 --applicant a-42 --data-dir '" + (dir_ / "data").string() + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expectInOrder(r.out, {"answer: Business", "you: Business (delivered)", "picked: Italy",
                          "you: My document was issued in Italy (delivered)", "verification complete: accepted"});
    EXPECT_TRUE(fs::exists(dir_ / "data")) << "the store lives in the data folder";
    EXPECT_FALSE(fs::is_empty(dir_ / "data"));
}

TEST_F(DemoRunTest, BadOptionsGiveUsageAndStatus2) {
    for (const char* args : {"--no-such-option", "--base-url https://svc.example.com", "--timeout"}) {
        const ProgramRun r = run(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_NE(r.err.find("usage: qvkyc-demo"), std::string::npos) << args << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << args;
    }
}

TEST_F(DemoRunTest, AnUnreachableServiceEndsInFailureAtTheTimeOut) {
    // Port 1 on loopback refuses at once; plain ws so no TLS is attempted.
    const ProgramRun r = run("--base-url 127.0.0.1:1 --timeout 2 --data-dir '" + (dir_ / "data").string() + "'");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("connection: failed"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("timed out after 2 s"), std::string::npos) << r.err;
}

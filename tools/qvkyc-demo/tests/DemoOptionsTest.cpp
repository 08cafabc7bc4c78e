/*
 * Pins down how a list of command line words becomes either a filled `DemoOptions` or a
 * `UsageError`. `parseDemoOptions` returns a variant, so the tests ask which alternative it holds
 * before reading fields or message. Sources outside the command line, a token file and the
 * `QVKYC_TOKEN` variable, are covered with their precedence. The last test goes through `demoMain`
 * with string streams, checking the exit status and which stream gets the text. The environment is
 * shared by the whole process, so the token test sets and clears the variable itself.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/qvkyc-demo/DemoOptions.h"
#include "tools/qvkyc-demo/DemoSession.h"

using qvdemo::DemoOptions;
using qvdemo::UsageError;

TEST(DemoOptions, ValuesAndDefaults) {
    // Both spellings are mixed on purpose of coverage: `--token t` takes the next word,
    // `--applicant=a-7` carries its value after the equals sign.
    auto parsed = qvdemo::parseDemoOptions({"--base-url",
                                            "svc.example.com:8443/kyc/v1",
                                            "--applicant=a-7",
                                            "--token",
                                            "t",
                                            "--locale",
                                            "de_CH",
                                            "--data-dir",
                                            "/tmp/x",
                                            "--timeout",
                                            "5",
                                            "--answer",
                                            "2",
                                            "--answer",
                                            "3",
                                            "--debug",
                                            "--manual-shutter",
                                            "--dark",
                                            "--microphone=pulse:mic1",
                                            "--liveness-from-start"});
    // The streamed message is evaluated only when the assertion fails, that is, when the variant
    // does hold a `UsageError`; on success that `std::get` would throw.
    ASSERT_TRUE(std::holds_alternative<DemoOptions>(parsed)) << std::get<UsageError>(parsed).message;
    const auto& o = std::get<DemoOptions>(parsed);
    EXPECT_EQ(o.baseUrl, "svc.example.com:8443/kyc/v1");
    EXPECT_EQ(o.applicantId, "a-7");
    EXPECT_EQ(o.token, "t");
    EXPECT_EQ(o.locale, "de_CH");
    EXPECT_EQ(o.dataDir, std::filesystem::path("/tmp/x"));
    EXPECT_EQ(o.timeout, std::chrono::seconds(5));
    // A repeated `--answer` adds to the list in command line order instead of replacing the
    // earlier value.
    EXPECT_EQ(o.answers, (std::vector<int>{2, 3}));
    EXPECT_TRUE(o.debug);
    EXPECT_TRUE(o.manualShutter);
    EXPECT_TRUE(o.dark);
    EXPECT_EQ(o.microphone, "pulse:mic1");
    EXPECT_TRUE(o.livenessFromStart);

    // `std::get` throws if an empty command line is refused, which fails the test. The token is
    // not compared here because its default depends on the environment.
    auto defaults = std::get<DemoOptions>(qvdemo::parseDemoOptions({}));
    EXPECT_FALSE(defaults.baseUrl);
    EXPECT_FALSE(defaults.dataDir);
    EXPECT_EQ(defaults.timeout, std::chrono::seconds(60));
    EXPECT_TRUE(defaults.answers.empty());
    EXPECT_FALSE(defaults.manualShutter || defaults.dark || defaults.window);
    EXPECT_FALSE(defaults.microphone);
    EXPECT_FALSE(defaults.livenessFromStart);

    // The brackets keep the colons of an IPv6 address apart from the one before the port:
    // `[::1]:9000/prefix` is host `::1`, port 9000, then a path.
    for (const char* base : {"localhost", "127.0.0.1:8080", "[::1]:9000/prefix", "host/prefix/v1"})
        EXPECT_TRUE(std::holds_alternative<DemoOptions>(qvdemo::parseDemoOptions({"--base-url", base}))) << base;

    // The front camera: a device, a folder of frames, a photo, or the built-in portrait.
    // The real portrait unless the scripted face is asked for; not both.
    EXPECT_EQ(defaults.frontCamera, qvdemo::kPortraitCamera);
    EXPECT_FALSE(defaults.scriptedFace);
    const auto scripted = std::get<DemoOptions>(qvdemo::parseDemoOptions({"--scripted-face"}));
    EXPECT_TRUE(scripted.scriptedFace);
    // Asking for the scripted face also drops the default portrait, so the two sources are not
    // both set.
    EXPECT_FALSE(scripted.frontCamera);
    const auto dir = std::filesystem::temp_directory_path();
    // Pairs of what the user types and the source string it becomes. The temporary directory
    // serves as a folder that exists. The word `portrait` gives the built-in path plus an `@`
    // suffix, while the same path typed out gets no suffix.
    const std::pair<std::string, std::string> fronts[] = {
        {"/dev/video2", "v4l2:2"},
        {dir.string(), "folder:" + dir.string()},
        {qvdemo::kPortrait, std::string("portrait:") + qvdemo::kPortrait},
        {"portrait", std::string("portrait:") + qvdemo::kPortrait + "@225,130,93"}};
    for (const auto& [value, source] : fronts) {
        auto front = qvdemo::parseDemoOptions({"--front-camera", value});
        ASSERT_TRUE(std::holds_alternative<DemoOptions>(front)) << value;
        EXPECT_EQ(std::get<DemoOptions>(front).frontCamera, source);
    }
}

TEST(DemoOptions, TokenComesFromAFileOrTheEnvironmentOutOfTheProcessList) {
    // The process id in the name keeps test processes running at the same time from overwriting or
    // removing each other's file.
    const auto file = std::filesystem::path(QV_BINARY_DIR) / "tmp" / ("token-" + std::to_string(::getpid()));
    std::filesystem::create_directories(file.parent_path());
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the parser reads it. Only `from-file` may come back: the carriage return and
    // the second line must go.
    std::ofstream(file) << "from-file\r\nsecond line\n";
    // Folds both outcomes into one string, so a refused command line shows up as a readable
    // mismatch instead of an exception.
    const auto token = [](const std::vector<std::string>& args) {
        auto parsed = qvdemo::parseDemoOptions(args);
        return std::holds_alternative<DemoOptions>(parsed) ? std::get<DemoOptions>(parsed).token
                                                           : "error: " + std::get<UsageError>(parsed).message;
    };
    ::unsetenv("QVKYC_TOKEN");
    EXPECT_EQ(token({}), "demo-token");
    EXPECT_EQ(token({"--token-file", file.string()}), "from-file");
    EXPECT_NE(token({"--token-file", (file.string() + ".missing")}).find("cannot read"), std::string::npos);
    ::setenv("QVKYC_TOKEN", "from-env", 1);
    // With no token option the variable replaces the built-in `demo-token`.
    EXPECT_EQ(token({}), "from-env");
    EXPECT_EQ(token({"--token-file=" + file.string()}), "from-file");  // the command line wins
    EXPECT_EQ(token({"--token", "t"}), "t");
    ::unsetenv("QVKYC_TOKEN");
    // Reached even after a failed check above, since `EXPECT_` macros carry on where `ASSERT_`
    // ones would return.
    std::filesystem::remove(file);
}

TEST(DemoOptions, BadOptionsNameTheProblem) {
    struct Case {
        std::vector<std::string> args;
        // A fragment the message must contain, so the rest of the wording can change freely.
        const char* says;
    };
    // A missing value and an empty one are separate cases: `--timeout` as the last word has
    // nothing to take, while `--locale=` supplies an empty string that is then refused.
    const std::vector<Case> cases = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"extra"}, "unknown option extra"},
        {{"--timeout"}, "--timeout needs a value"},
        {{"--timeout", "0"}, "whole seconds"},
        {{"--timeout", "5s"}, "whole seconds"},
        {{"--answer", "0"}, "option number"},
        {{"--base-url", "https://svc.example.com"}, "without scheme"},
        {{"--base-url", ":8080"}, "host is empty"},
        {{"--base-url", "svc:"}, "port is empty"},
        {{"--base-url", "svc:99999"}, "1 to 65535"},
        {{"--base-url", "[::1:80"}, "closing ']'"},
        {{"--base-url", "svc/a b"}, "space"},
        {{"--applicant", ""}, "non-empty id"},
        {{"--locale="}, "locale identifier"},
        {{"--microphone", "jack"}, "pulse[:DEVICE], alsa[:DEVICE] or wav:FILE"},
        {{"--front-camera", "/no/such/photo.png"}, "a folder or an image file"},
        {{"--microphone", "wav:/no/such.wav"}, "an existing file"},
        {{"--scripted-face", "--front-camera", "portrait"}, "not both"},
    };
    for (const auto& c : cases) {
        auto parsed = qvdemo::parseDemoOptions(c.args);
        // Stops the whole test at the first command line wrongly accepted, because the next line
        // could not read a message from it.
        ASSERT_TRUE(std::holds_alternative<UsageError>(parsed)) << c.args.front();
        EXPECT_NE(std::get<UsageError>(parsed).message.find(c.says), std::string::npos)
            << std::get<UsageError>(parsed).message;
    }
}

TEST(DemoOptions, MainAnswersUsageErrorsWithStatus2AndHelpWith0) {
    std::ostringstream out, err;
    // The arguments start after the program name, just as `main` passes them.
    EXPECT_EQ(qvdemo::demoMain({"--timeout", "never"}, out, err), qvdemo::kExitUsage);
    EXPECT_NE(err.str().find("qvkyc-demo: --timeout never"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("usage: qvkyc-demo"), std::string::npos);
    // Usage errors belong on the error stream alone, leaving standard output empty for whoever
    // pipes it; requested help below is the reverse.
    EXPECT_TRUE(out.str().empty());

    std::ostringstream helpOut, helpErr;
    EXPECT_EQ(qvdemo::demoMain({"--help"}, helpOut, helpErr), qvdemo::kExitCompleted);
    EXPECT_NE(helpOut.str().find("--base-url HOST[:PORT][/PREFIX]"), std::string::npos);
    EXPECT_TRUE(helpErr.str().empty());
}

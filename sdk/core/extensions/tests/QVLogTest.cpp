/*
 * Checks the console switches, the formatting and the error report handler. Console tests capture
 * standard error and compare what was written, while format and describe are called directly. The
 * fixture returns both switches to an absent environment after each test, since they are shared by
 * the process.
 */
#include "sdk/core/extensions/QVLog.h"

#include "sdk/core/extensions/QVErrorReport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Counts its own descriptions through a pointer, because description() is const; this shows
// whether a silent call still formats its arguments.
struct Counted {
    int* formatted;
    std::string description() const {
        ++*formatted;
        return "counted";
    }
};

// Returns what f writes to standard error; calls must not be nested, as GoogleTest allows one
// capture of a stream at a time.
std::string captured(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

class QVLogTest : public ::testing::Test {
protected:
    void TearDown() override {
        unsetenv("QV_DEBUG");
        unsetenv("QV_DEBUG_UI");
        // The variables are removed first, since the reload takes its values from them.
        qv_reloadLogSwitches();
    }
};

}  // namespace

TEST_F(QVLogTest, SilentAndUnformattedWhileSwitchIsAbsent) {
    // Clears a variable that may come from the shell running the tests, and the reload makes the
    // flag follow.
    unsetenv("QV_DEBUG");
    qv_reloadLogSwitches();
    int formatted = 0;
    EXPECT_EQ(captured([&] { QVLog("value %@", Counted{&formatted}); }), "");
    EXPECT_EQ(formatted, 0);
}

TEST_F(QVLogTest, WritesOnceSetAlsoToAnEmptyValue) {
    // Being present is what counts, so an empty value must turn the switch on.
    setenv("QV_DEBUG", "", 1);
    qv_reloadLogSwitches();
    const std::string out = captured([] { QVLog("hello %@ %d %s", std::string("world"), 42, "x"); });
    EXPECT_NE(out.find("hello world 42 x\n"), std::string::npos) << out;
    EXPECT_EQ(captured([] { QVLogUI("ui line"); }), "");  // its own switch

    // The variable is still set here, so silence shows that the setter overrides the environment.
    qv_setDebugLogging(false);
    EXPECT_EQ(captured([] { QVLog("off"); }), "");
    qv_setDebugUILogging(true);
    EXPECT_NE(captured([] { QVLogUI("ui %@", 1); }).find("ui 1"), std::string::npos);
}

TEST(QVLogFormat, FillsConversionsInOrderAndKeepsTheRest) {
    using qv_log_detail::format;
    struct Case {
        const char* format;
        std::vector<std::string> args;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"%@/%@", {"a", "b"}, "a/b"},
        {"%ld items, %i%%", {"3", "50"}, "3 items, 50%"},
        {"%@ and %@", {"a"}, "a and %@"},
        {"trailing %", {}, "trailing %"},
        {"%s: error: %@", {"fn", "why"}, "fn: error: why"},
    };
    for (const auto& c : cases) EXPECT_EQ(format(c.format, c.args), c.expected) << c.format;
}

TEST(QVLogFormat, DescribesValuesOptionalsAndObjects) {
    using qv_log_detail::describe;
    EXPECT_EQ(describe(std::optional<std::string>()), "(null)");
    EXPECT_EQ(describe(std::optional<int>(7)), "7");
    EXPECT_EQ(describe(true), "1");
    EXPECT_EQ(describe(static_cast<const char*>(nullptr)), "(null)");
    // The error is expected to be described by its own description().
    EXPECT_EQ(describe(foundation::Error("D", 5)), foundation::Error("D", 5).description());
}

TEST_F(QVLogTest, ErrorReportsGoToTheInstalledHandlerWithTheSourceFileName) {
    std::string seenFile, seenMessage;
    int seenLine = 0;
    std::optional<foundation::Error> seenError;
    // The handler writes to locals of this test, so the previous one is put back right after the
    // report.
    auto previous =
        qv_setErrorReportHandler([&](const auto& error, const auto& message, const auto& file, int line, const auto&) {
            seenError = error;
            seenMessage = message;
            seenFile = file;
            seenLine = line;
        });
    // The report must stay on the very next line, since its line number is computed here as
    // __LINE__ + 1.
    const int line = __LINE__ + 1;
    qv_reportError(foundation::Error("D", 1), "went wrong");
    qv_setErrorReportHandler(previous);
    EXPECT_EQ(seenMessage, "went wrong");
    // Only the file name is expected, without its directories.
    EXPECT_EQ(seenFile, "QVLogTest.cpp");
    EXPECT_EQ(seenLine, line);
    ASSERT_TRUE(seenError);
    EXPECT_EQ(seenError->code(), 1);
}

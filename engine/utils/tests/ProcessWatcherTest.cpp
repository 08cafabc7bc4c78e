#include <gtest/gtest.h>

#include <chrono>

#include "engine/utils/Logger.h"
#include "engine/utils/LoggerImage.h"
#include "engine/utils/ProcessWatcher.h"

using namespace std::chrono_literals;
using nq::utils::ProcessWatcher;
using nq::utils::ProcessWatcherSettings;

namespace {
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::steady_clock::time_point{} + 1000h};
    ProcessWatcher::Clock Function() {
        return [this] { return now; };
    }
};
}  // namespace

TEST(ProcessWatcher, DefaultSettingsNeverFinish) {
    ManualClock clock;
    ProcessWatcher watcher(ProcessWatcherSettings{}, clock.Function());
    watcher.Start();
    clock.now += std::chrono::hours(24 * 365 * 100);
    EXPECT_FALSE(watcher.MustFinish());
    EXPECT_TRUE(ProcessWatcherSettings{}.counter_limits.empty());
}

TEST(ProcessWatcher, FinishesOnlyAfterWholeMillisecondsExceedTheLimit) {
    struct Case {
        std::int64_t limit_ms;
        std::chrono::nanoseconds elapsed;
        bool must_finish;
    };
    const Case cases[] = {
        {0, 0ns, false},    {0, 999'999ns, false}, {0, 1ms, true}, {500, 500ms, false}, {500, 500'999'999ns, false},
        {500, 501ms, true}, {-1, 0ns, true},
    };
    for (const auto& c : cases) {
        ManualClock clock;
        ProcessWatcherSettings settings;
        settings.time_limit_ms = c.limit_ms;
        ProcessWatcher watcher(settings, clock.Function());
        watcher.Start();
        clock.now += c.elapsed;
        EXPECT_EQ(watcher.MustFinish(), c.must_finish) << c.limit_ms << " ms after " << c.elapsed.count() << " ns";
    }
}

TEST(ProcessWatcher, SecondStartKeepsTheFirstStartTime) {
    ManualClock clock;
    ProcessWatcherSettings settings;
    settings.time_limit_ms = 10;
    ProcessWatcher watcher(settings, clock.Function());
    EXPECT_FALSE(watcher.IsStarted());
    watcher.Start();
    clock.now += 8ms;
    watcher.Start();
    clock.now += 3ms;
    EXPECT_TRUE(watcher.IsStarted());
    EXPECT_TRUE(watcher.MustFinish());
}

TEST(ProcessWatcher, RealClockWithoutLimitDoesNotFinish) {
    ProcessWatcher watcher(ProcessWatcherSettings{});
    watcher.Start();
    EXPECT_FALSE(watcher.MustFinish());
}

TEST(DiagnosticLogger, IsDisabledAndRecordsNothing) {
    const auto logger = nq::dbg::Logger::Instance("Refinder::Log");
    ASSERT_NE(logger, nullptr);
    EXPECT_FALSE(logger->IsEnabled());
    nq::dbg::Logger::EnableLogger("Refinder::Log");
    nq::dbg::Logger::SetString("key", "value");
    nq::dbg::Logger::SetInteger("n", 5);
    EXPECT_EQ(nq::dbg::Logger::GetString("key"), "");
    EXPECT_EQ(nq::dbg::Logger::GetInteger("n"), 0);
    EXPECT_FALSE(nq::dbg::Logger::Instance("Refinder::Log")->IsEnabled());
    logger->LogMessage("text");
    logger->LogImage(nullptr, "name", "text");
    nq::dbg::LoggerImage image;
    image.Quad({}, nq::dbg::LoggerImage::Color(255, 0, 0), 2);
}

// The window system's application state, posted as the lifecycle notifications.
#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ApplicationState.h"
#include "platform/ui/GuiApplication.h"
#include "platform/ui/testing/UiTestEnvironment.h"

// Qt last: its keyword macros clash with the signal headers.
#include <QGuiApplication>

#include <string>
#include <vector>

namespace ui {
namespace {

// Emits Qt's state signal by hand and compares the state and the recorded notification names after
// each step.
TEST(ApplicationState, QtStateChangesPostEachTransitionOnce) {
    ensureGuiApplication();
    auto& center = foundation::NotificationCenter::defaultCenter();
    std::vector<std::string> posted;
    // One recorder serves all three names, so a stray memory warning during a state step fails
    // that step too.
    const auto record = [&](const foundation::Notification& n) { posted.push_back(n.name); };
    const auto t1 = center.addObserver(kApplicationDidBecomeActiveNotification, record);
    const auto t2 = center.addObserver(kApplicationWillResignActiveNotification, record);
    const auto t3 = center.addObserver(kApplicationDidReceiveMemoryWarningNotification, record);
    // The table starts from Active; its first row expects no post only because of that.
    ASSERT_EQ(applicationState(), ApplicationState::Active);

    // Rows depend on their order: Hidden posts nothing after Inactive, which has already resigned,
    // but posts the resignation when it follows Active directly.
    struct Step {
        Qt::ApplicationState qt;
        ApplicationState state;
        std::vector<std::string> posted;
    } steps[] = {
        {Qt::ApplicationActive, ApplicationState::Active, {}},  // already active
        {Qt::ApplicationInactive, ApplicationState::Inactive, {kApplicationWillResignActiveNotification}},
        {Qt::ApplicationHidden, ApplicationState::Background, {}},  // already resigned
        {Qt::ApplicationSuspended, ApplicationState::Background, {}},
        {Qt::ApplicationActive, ApplicationState::Active, {kApplicationDidBecomeActiveNotification}},
        {Qt::ApplicationHidden, ApplicationState::Background, {kApplicationWillResignActiveNotification}},
        {Qt::ApplicationActive, ApplicationState::Active, {kApplicationDidBecomeActiveNotification}},
    };
    for (const auto& step : steps) {
        // The trace shows the Qt value, not the row; Active occurs three times and Hidden twice.
        SCOPED_TRACE(static_cast<int>(step.qt));
        // Emptied before the signal, so the comparison covers this step alone.
        posted.clear();
        // As the window system reports it to the application object.
        Q_EMIT qApp->applicationStateChanged(step.qt);
        // No event loop runs in between, so the change must be handled within the emit.
        EXPECT_EQ(applicationState(), step.state);
        EXPECT_EQ(posted, step.posted);
    }
    posted.clear();
    postMemoryWarning();
    EXPECT_EQ(posted, std::vector<std::string>{kApplicationDidReceiveMemoryWarningNotification});
}

}  // namespace
}  // namespace ui

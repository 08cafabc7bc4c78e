// The robot's memory of the screens it acted on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <new>

#include "platform/ui/ViewController.h"
#include "tools/qvkyc-demo/ScreenRobot.h"

namespace {

using qvdemo::ScreenRobot;

// A screen placed in `slot`: each one made there has the address of the last one.
std::shared_ptr<ui::ViewController> placedIn(std::byte* slot) {
    return {new (slot) ui::ViewController, [](ui::ViewController* screen) { screen->~ViewController(); }};
}

}  // namespace

// A preview accepted and gone, and the next preview made at its address: the next one is new to
// the robot (taken for the first, its photo was never accepted and the road stood still).
TEST(ScreenRobotTest, AScreenGivenTheAddressOfOneThatHasGoneIsNotTakenForIt) {
    alignas(ui::ViewController) std::byte slot[sizeof(ui::ViewController)];
    const auto at = std::chrono::steady_clock::now();
    ScreenRobot::ActedOn acted;
    auto first = placedIn(slot);
    acted.mark(*first, {at, 2});
    ASSERT_NE(acted.find(*first), nullptr);
    EXPECT_EQ(acted.find(*first)->choice, 2u);
    acted.mark(*first, {at + std::chrono::seconds(1), 3});
    EXPECT_EQ(acted.find(*first)->choice, 3u) << "marking again replaces the act";
    const ScreenRobot::ScreenRef seen = ScreenRobot::refTo(first.get());
    EXPECT_TRUE(ScreenRobot::refersTo(seen, first.get()));

    first.reset();
    const auto second = placedIn(slot);
    ASSERT_EQ(static_cast<void*>(second.get()), static_cast<void*>(slot));
    EXPECT_EQ(acted.find(*second), nullptr);
    EXPECT_FALSE(ScreenRobot::refersTo(seen, second.get()));
    EXPECT_TRUE(ScreenRobot::refersTo(ScreenRobot::refTo(second.get()), second.get()));
    EXPECT_FALSE(ScreenRobot::refersTo(ScreenRobot::refTo(nullptr), nullptr));
}

// An act is repeated only after its screen has shown, without a break, for the whole wait since
// the act: the chat answered before the camera's screens, shown again once the photos are taken,
// waits anew for the service's next question (repeated at once, the photos were taken twice).
TEST(ScreenRobotTest, AnActIsRepeatedOnlyAfterItsScreenShowedTheWholeWait) {
    using std::chrono::seconds;
    const auto t0 = std::chrono::steady_clock::now();
    const auto wait = ScreenRobot::kActAgainAfter;
    struct Case {
        const char* what;
        seconds actedAt, shownSince, now;
        bool again;
    };
    const Case cases[] = {
        {"on the screen since the act, not yet the wait", seconds(0), seconds(0), wait - seconds(1), false},
        {"on the screen since the act, the whole wait", seconds(0), seconds(0), wait, true},
        {"left and shown again just now", seconds(0), wait + seconds(30), wait + seconds(31), false},
        {"shown again, the whole wait since", seconds(0), wait + seconds(30), 2 * wait + seconds(30), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScreenRobot::actsAgain(t0 + c.actedAt, t0 + c.shownSince, t0 + c.now), c.again) << c.what;
}

/*
 * Exercises the navigation controller, scene coordinator, base screen and view helpers together,
 * on a real window and a run loop that the test advances by hand. A test usually presents a
 * controller, acts on it, lets the loop run where animations or callbacks are pending, and then
 * compares the navigation stack or the window's state. Stacks are compared by controller identity,
 * so the order and the exact instances both count.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Window.h"
#include "platform/ui/services/Services.h"
#include "platform/ui/testing/UiTestEnvironment.h"
#include "sdk/chat/kit/QVBaseNavigationController.h"
#include "sdk/chat/kit/QVSceneCoordinator.h"
#include "sdk/chat/kit/QVUIExtensions.h"
#include "sdk/chat/kit/QVViewController.h"

namespace {

using Stack = std::vector<ui::ViewController*>;

// Raw pointers make stacks comparable with == and cheap to write as literals; the navigation
// controller or the test's own shared pointers must keep the controllers alive meanwhile.
Stack stackOf(const ui::NavigationController& nav) {
    Stack s;
    for (const auto& c : nav.viewControllers()) s.push_back(c.get());
    return s;
}

class NavigationKitTest : public ::testing::Test {
protected:
    // The window has to be key because adjustButtonInsetForX reads the key window's safe area.
    void SetUp() override { window_->makeKeyAndVisible(); }
    void present(const std::shared_ptr<ui::ViewController>& vc) {
        window_->setRootViewController(vc);
        loop_.runUntilIdle();
    }
    // One second is longer than the 0.3 s cross-dissolve and the 0.2 s status bar animation, so
    // both have ended afterwards.
    void settle() { loop_.advance(std::chrono::seconds(1)); }

    // Declared before the window, so the loop is destroyed after it.
    dispatch::TestRunLoop loop_;
    std::shared_ptr<ui::Window> window_ = std::make_shared<ui::Window>();
};

std::vector<std::shared_ptr<ui::ViewController>> controllers(int n) {
    std::vector<std::shared_ptr<ui::ViewController>> v;
    for (int i = 0; i < n; ++i) v.push_back(std::make_shared<ui::ViewController>());
    return v;
}

}  // namespace

// The callback sees the leaving controller and whether the pop is animated. A no must leave the
// stack whole for both ways of popping, and a yes must remove just the top controller.
TEST_F(NavigationKitTest, VetoNoBlocksProgrammaticPopAndBackButton_YesPopsExactlyOne) {
    auto c = controllers(3);
    auto nav = std::make_shared<QVBaseNavigationController>(c[0]);
    present(nav);
    nav->pushViewController(c[1], false);
    nav->pushViewController(c[2], false);
    std::vector<std::pair<ui::ViewController*, bool>> asked;
    bool answer = false;
    nav->onWillPopViewController = [&](ui::ViewController& leaving, bool animated) {
        asked.emplace_back(&leaving, animated);
        return answer;
    };

    // A vetoed pop returns null, which is how a caller learns that nothing left the stack.
    EXPECT_FALSE(nav->popViewController(false));
    nav->tapBackButton();
    settle();
    EXPECT_EQ(stackOf(*nav), (Stack{c[0].get(), c[1].get(), c[2].get()}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_pair(c[2].get(), false));
    EXPECT_EQ(asked[1], std::make_pair(c[2].get(), true)) << "the back button pops animated";

    // The callback captured this variable by reference, so the same callback now allows the pop.
    answer = true;
    nav->tapBackButton();
    settle();
    EXPECT_EQ(stackOf(*nav), (Stack{c[0].get(), c[1].get()}));
    EXPECT_EQ(nav->popViewController(false).get(), c[1].get());
}

TEST_F(NavigationKitTest, AnswersPortraitOnlyNotSwipeDismissableAndHidesItsBar) {
    auto nav = std::make_shared<QVBaseNavigationController>(std::make_shared<ui::ViewController>());
    present(nav);
    EXPECT_FALSE(nav->shouldAutorotate());
    EXPECT_EQ(nav->supportedInterfaceOrientations(), QVBaseNavigationController::kPortrait);
    EXPECT_TRUE(nav->isModalInPresentation());
    EXPECT_TRUE(nav->isNavigationBarHidden());
}

// The first half checks that repeated calls give the same, initially empty, navigation controller.
// The second checks that a push onto such an empty stack leaves the screen as its only entry.
TEST_F(NavigationKitTest, CoordinatorMakesItsNavigationControllerOnceAndAFirstPushBecomesTheRoot) {
    auto fresh = QVSceneCoordinator::scene<QVSceneCoordinator>();
    auto first = fresh->navigationController();
    EXPECT_TRUE(first);
    EXPECT_EQ(fresh->navigationController(), first);
    EXPECT_TRUE(first->viewControllers().empty());

    auto pushing = QVSceneCoordinator::scene<QVSceneCoordinator>();
    auto screen = std::make_shared<ui::ViewController>();
    pushing->push(screen);
    ASSERT_TRUE(pushing->navigationController());
    EXPECT_EQ(stackOf(*pushing->navigationController()), (Stack{screen.get()}));
}

TEST_F(NavigationKitTest, PushFromAnotherThreadWaitsForTheMainThread) {
    auto nav = std::make_shared<QVBaseNavigationController>(std::make_shared<ui::ViewController>());
    present(nav);
    auto coordinator = QVSceneCoordinator::sceneWith<QVSceneCoordinator>(nav);
    auto screen = std::make_shared<ui::ViewController>();
    // Set only once push has returned on the other thread. Sampling it in willShow tells whether
    // the caller was still blocked when the screen was about to show.
    std::atomic<bool> returned = false;
    // Optional, so that the final comparison with false also fails if willShow never ran for this
    // screen.
    std::optional<bool> returnedWhenShown;
    nav->willShow = [&](ui::ViewController& shown, bool) {
        if (&shown == screen.get()) returnedWhenShown = returned.load();
    };
    std::thread pusher([&] {
        coordinator->push(screen, false);
        returned = true;
    });
    // The loop has to run before the join: push waits for the main thread, and joining first would
    // leave both threads waiting for each other.
    ASSERT_TRUE(loop_.waitUntil([&] { return nav->topViewController() == screen.get(); }));
    pusher.join();
    EXPECT_EQ(returnedWhenShown, false) << "the caller waited while the main thread pushed";
}

TEST_F(NavigationKitTest, StackRewrites) {
    struct Case {
        const char* name;
        int from;  // index into A B C D, -1 for a controller outside the stack
    };
    for (const Case& k : {Case{"from B", 1}, Case{"from outside", -1}}) {
        SCOPED_TRACE(k.name);
        auto c = controllers(4);
        auto nav = std::make_shared<QVBaseNavigationController>();
        nav->setViewControllers(c, false);
        auto outside = std::make_shared<ui::ViewController>();
        auto e = std::make_shared<ui::ViewController>();
        qv_replaceControllersFrom(*nav, k.from < 0 ? outside.get() : c[k.from].get(), e, false, false);
        // From B, the stack A B C D becomes A E, since B and everything above it go. From a
        // controller outside the stack only D is replaced, which gives A B C E.
        const Stack expected =
            k.from < 0 ? Stack{c[0].get(), c[1].get(), c[2].get(), e.get()} : Stack{c[0].get(), e.get()};
        EXPECT_EQ(stackOf(*nav), expected);
    }

    auto c = controllers(2);
    auto nav = std::make_shared<QVBaseNavigationController>();
    present(nav);
    nav->setViewControllers(c, false);
    qv_popViewControllerAnimated(*nav, true, true);
    EXPECT_EQ(stackOf(*nav), (Stack{c[0].get()})) << "a cross-dissolve sets the stack at once";
    // The loop has not been advanced since the pop, so the fade is still on the layer and its
    // duration can be read.
    auto fade = nav->view()->layer()->animation(kQVTransitionKey);
    ASSERT_TRUE(fade);
    EXPECT_DOUBLE_EQ(fade->duration, kQVCrossDissolveDuration);

    // With neither dissolve nor animation, the push shows in the stack without running the loop.
    auto d = std::make_shared<ui::ViewController>();
    qv_pushViewController(*nav, d, false, false);
    EXPECT_EQ(stackOf(*nav), (Stack{c[0].get(), d.get()}));
}

namespace {
class HidingScreen final : public QVViewController {
public:
    bool qv_shouldHideStatusBarOnDidAppear() const override { return true; }
};
}  // namespace

// The base screen at the root leaves the status bar visible, so the hiding can only come from the
// pushed screen, and popping that screen must bring the bar back.
TEST_F(NavigationKitTest, ScreenHidesTheStatusBarWhileShownThroughTheNavigationController) {
    auto nav = std::make_shared<QVBaseNavigationController>(std::make_shared<QVViewController>());
    present(nav);
    EXPECT_FALSE(window_->statusBarHidden());
    nav->pushViewController(std::make_shared<HidingScreen>(), false);
    // The bar is hidden only from viewDidAppear and inside an animation, so the loop has to run
    // before the window is asked.
    settle();
    EXPECT_TRUE(window_->statusBarHidden());
    nav->popViewController(false);
    settle();
    EXPECT_FALSE(window_->statusBarHidden());
}

TEST_F(NavigationKitTest, ButtonInsetsGrowByTheBottomSafeArea) {
    // Only the bottom changes: with a safe area of 34 the expected insets would be 15, 0, 48, 0.
    EXPECT_EQ(adjustButtonInsetForX({15, 0, 14, 0}),
              (ui::EdgeInsets{15, 0, 14 + window_->safeAreaInsetsOfWindow().bottom, 0}));
}

TEST_F(NavigationKitTest, ShakeVibratesAndSpringsBack) {
    // Starts from fresh services, so the exact comparison below sees only the sound of this shake.
    ui::Services::reset();
    auto view = std::make_shared<ui::View>(ui::Rect{0, 0, 10, 10});
    qv_shake(*view);
    EXPECT_EQ(ui::Services::shared().sound->played, (std::vector<unsigned>{ui::SystemSound::kVibrate}));
    // The transform is already back to identity when qv_shake returns, without advancing the loop.
    EXPECT_EQ(view->transform(), ui::AffineTransform::identity());
}

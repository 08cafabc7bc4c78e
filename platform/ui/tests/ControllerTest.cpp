/*
 * Checks in which order view controllers hear about loading, appearing and changing parent while
 * they are pushed, popped, presented and dismissed. Recorder controllers append each call to a log
 * shared by the test, which is compared whole, so an extra or missing call fails as well as a
 * wrong order. Animated transitions are looked at twice, once while running and once after their
 * end. The end comes either from ManualAnimations, which holds completions until told, or from
 * moving the test run loop forward.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/TestRunLoop.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTestEnvironment.h"

namespace ui {
namespace {

using Log = std::vector<std::string>;

// Writes to a log it holds by reference, so the log must outlive the controller. The public style
// lets a test choose what the window should pick up for the status bar.
class Recorder : public ViewController {
public:
    Recorder(std::string name, Log& log) : name_(std::move(name)), log_(log) { setTitle(name_); }
    void viewDidLoad() override { log_.push_back(name_ + ".load"); }
    void viewWillAppear(bool) override { log_.push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_.push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_.push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_.push_back(name_ + ".didDisappear"); }
    void willMoveToParentViewController(ViewController* p) override {
        // A null parent means the controller is leaving its container, which the log shows as
        // "None".
        log_.push_back(name_ + (p ? ".willMoveTo" : ".willMoveToNone"));
    }
    void didMoveToParentViewController(ViewController* p) override {
        log_.push_back(name_ + (p ? ".didMoveTo" : ".didMoveToNone"));
    }
    StatusBarStyle preferredStatusBarStyle() const override { return style; }
    StatusBarStyle style = StatusBarStyle::Default;

private:
    std::string name_;
    Log& log_;
};

// Animation completions wait in a list until the test runs them, as time passing would.
struct ManualAnimations {
    std::vector<std::function<void()>> pending;
    ManualAnimations() {
        // The delay is ignored: however long the animation, its completion waits for finishAll.
        setAnimationScheduler([this](double, std::function<void()> fn) { pending.push_back(std::move(fn)); });
    }
    // The scheduler captured this object, so it has to be taken out before the object goes.
    ~ManualAnimations() { setAnimationScheduler({}); }
    void finishAll() {
        // A completion may start another animation, which adds to pending. The list is therefore
        // moved out before it is run, and the loop repeats until nothing new has arrived.
        while (!pending.empty()) {
            auto fns = std::move(pending);
            pending.clear();
            for (auto& f : fns) f();
        }
    }
};

// Starts each test with A as the root of a navigation controller on a window. The log is declared
// before A and B because both keep a reference to it.
struct NavFixture : ::testing::Test {
    dispatch::TestRunLoop loop;
    Log log;
    std::shared_ptr<Window> window = std::make_shared<Window>(DeviceProfile::phone8());
    std::shared_ptr<Recorder> a = std::make_shared<Recorder>("A", log);
    std::shared_ptr<Recorder> b = std::make_shared<Recorder>("B", log);
    std::shared_ptr<NavigationController> nav = std::make_shared<NavigationController>(a);
    void SetUp() override {
        window->setRootViewController(nav);
        // Drops what A logged while becoming the root, so tests see just their own transition.
        log.clear();
    }
};

TEST_F(NavFixture, AnimatedPushRunsTheLifecycleInOrderAndEndsAfterTheTransition) {
    // Must exist before the push, or the completion would go to the default scheduler and
    // finishAll would find nothing.
    ManualAnimations anim;
    nav->pushViewController(b, true);
    // B's view is loaded only once A has been told it will disappear, and B.didMoveTo is still
    // absent because the transition has not ended.
    EXPECT_EQ(log, (Log{"B.willMoveTo", "A.willDisappear", "B.load", "B.willAppear"}));
    EXPECT_TRUE(nav->isTransitioning());
    log.clear();
    anim.finishAll();
    EXPECT_EQ(log, (Log{"A.didDisappear", "B.didAppear", "B.didMoveTo"}));
    EXPECT_EQ(nav->topViewController(), b.get());
    EXPECT_EQ(b->navigationController(), nav.get());
    EXPECT_FALSE(a->view()->superview()) << "the covered screen's view leaves the container";
    ASSERT_NE(nav->navigationBar().backButton(), nullptr);
    EXPECT_EQ(nav->navigationBar().backButton()->title(StateNormal), "\u2039 A");
}

TEST_F(NavFixture, PopVetoIsAskedByTheBackButtonAndByProgrammaticPops) {
    nav->pushViewController(b, false);
    int asked = 0;
    bool allow = false;
    // allow is captured by reference, so setting it later changes the answer without installing
    // the hook again.
    nav->shouldPop = [&](ViewController& leaving) {
        ++asked;
        EXPECT_EQ(&leaving, b.get());
        return allow;
    };
    EXPECT_EQ(nav->popViewController(false), nullptr);
    // The button needs its final frame before its centre is converted into window coordinates for
    // the tap.
    window->layoutIfNeeded();
    Button* back = nav->navigationBar().backButton();
    ASSERT_NE(back, nullptr);
    const Point centre = back->convertPoint({back->bounds().midX(), back->bounds().midY()}, nullptr);
    window->tap(centre);
    // One question from the direct pop and one from the tap; both were refused, so B is still on
    // top.
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(nav->topViewController(), b.get());
    allow = true;
    log.clear();
    window->tap(centre);  // the back button animates: the transition ends when its time has passed
    EXPECT_TRUE(nav->isTransitioning());
    loop.advance(std::chrono::milliseconds(400));
    EXPECT_EQ(nav->topViewController(), a.get());
    EXPECT_EQ(log, (Log{"B.willMoveToNone", "B.willDisappear", "A.willAppear", "B.didDisappear", "A.didAppear",
                        "B.didMoveToNone"}));
    EXPECT_EQ(b->parentViewController(), nullptr);
}

TEST_F(NavFixture, SetStackReplacesControllersAndHiddenBackButtonStaysHidden) {
    auto c = std::make_shared<Recorder>("C", log);
    c->navigationItem().hidesBackButton = true;
    nav->setViewControllers({a, b, c}, false);
    EXPECT_EQ(nav->viewControllers().size(), 3u);
    EXPECT_EQ(nav->navigationBar().backButton(), nullptr);
    // Asks for the pop directly, since there is no button to tap.
    nav->tapBackButton();
    EXPECT_EQ(nav->topViewController(), c.get()) << "no back button, no pop";
    // Returns the controllers taken off the stack, here B and C.
    EXPECT_EQ(nav->popToRootViewController(false).size(), 2u);
    EXPECT_EQ(nav->topViewController(), a.get());
}

TEST_F(NavFixture, PresentationAndDismissalCallCompletionsAfterTheAnimation) {
    ManualAnimations anim;
    auto modal = std::make_shared<Recorder>("M", log);
    modal->style = StatusBarStyle::LightContent;
    bool presented = false, dismissed = false;
    // A presents, though it sits inside the navigation controller; the checks below show that the
    // container takes over the presentation.
    a->presentViewController(modal, true, [&] { presented = true; });
    EXPECT_FALSE(presented);
    anim.finishAll();
    EXPECT_TRUE(presented);
    EXPECT_EQ(nav->presentedViewController(), modal.get()) << "presentation goes through the container";
    EXPECT_EQ(window->topViewController(), modal.get());
    EXPECT_EQ(window->statusBarStyle(), StatusBarStyle::LightContent);
    // Unlike a push, the new view loads before A hears that it will disappear, and M.didAppear
    // comes ahead of A.didDisappear.
    EXPECT_EQ(log, (Log{"M.load", "A.willDisappear", "M.willAppear", "M.didAppear", "A.didDisappear"}));
    // A second presentation while one is shown is refused, as the platform does.
    auto other = std::make_shared<Recorder>("O", log);
    bool otherShown = false;
    // A refused presentation does not call its completion, so a caller cannot wait for it.
    nav->presentViewController(other, false, [&] { otherShown = true; });
    EXPECT_FALSE(otherShown);
    // The presented controller dismisses itself, and the status bar falls back to the style of
    // what lies beneath.
    modal->dismissViewController(true, [&] { dismissed = true; });
    anim.finishAll();
    EXPECT_TRUE(dismissed);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    EXPECT_FALSE(modal->view()->superview());
    EXPECT_EQ(window->statusBarStyle(), StatusBarStyle::Default);
}

TEST_F(NavFixture, AlertActionsDismissThenRunTheirHandler) {
    auto alert = std::make_shared<AlertController>("Title", "Message");
    Log handled;
    alert->addAction({"Cancel", AlertActionStyle::Cancel, [&](const AlertAction& a) { handled.push_back(a.title); },
                      std::nullopt, true});
    alert->addAction({"Retry", AlertActionStyle::Default,
                      [&](const AlertAction& a) {
                          EXPECT_EQ(nav->presentedViewController(), nullptr) << "dismissed before the handler";
                          handled.push_back(a.title);
                      },
                      Color::redColor(), true});
    nav->presentViewController(alert, false);
    window->layoutIfNeeded();
    ASSERT_EQ(alert->actionButtons().size(), 2u);
    EXPECT_EQ(alert->actionButtons()[1]->titleColor(StateNormal), Color::redColor());
    EXPECT_EQ(a->appearanceState(), AppearanceState::Appeared) << "an alert does not cover its presenter";
    // A raw pointer is enough here: the alert owns the button and is held by the test to its end.
    Button* retry = alert->actionButtons()[1].get();
    window->tap(retry->convertPoint({retry->bounds().midX(), retry->bounds().midY()}, nullptr));
    EXPECT_TRUE(handled.empty()) << "the handler waits for the dismissal";
    loop.advance(std::chrono::milliseconds(300));
    EXPECT_EQ(handled, (Log{"Retry"}));
    // Action 0 is Cancel, whose handler would add a second entry if the alert still answered.
    alert->tapAction(0);
    EXPECT_EQ(handled, (Log{"Retry"})) << "an alert answers once";
}

// Adding a child sends willMoveTo and removing it sends didMoveToNone. The other two calls are the
// caller's duty, which is why the test makes them by hand; together they give exactly four
// entries.
TEST(Controller, RemovalFromParentTellsWillMoveToNone) {
    Log log;
    auto parent = std::make_shared<ViewController>();
    auto child = std::make_shared<Recorder>("C", log);
    parent->addChildViewController(child);
    child->didMoveToParentViewController(parent.get());
    child->willMoveToParentViewController(nullptr);
    child->removeFromParentViewController();
    EXPECT_EQ(log, (Log{"C.willMoveTo", "C.didMoveTo", "C.willMoveToNone", "C.didMoveToNone"}));
    EXPECT_TRUE(parent->childViewControllers().empty());
}

}  // namespace
}  // namespace ui

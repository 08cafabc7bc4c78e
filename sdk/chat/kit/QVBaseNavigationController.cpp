/*
 * Puts a veto in front of each pop and takes the status bar's look from the top screen and the
 * session's colours. popViewController() leaves its animation flag in popAnimated_, and the
 * shouldPop hook reads it when the platform asks.
 */
#include "sdk/chat/kit/QVBaseNavigationController.h"

#include "sdk/core/session/QVSessionValues.h"
#include "sdk/core/theme/KYCColorConfig.h"

QVBaseNavigationController::QVBaseNavigationController() { installVeto(); }

QVBaseNavigationController::QVBaseNavigationController(std::shared_ptr<ui::ViewController> root)
    : ui::NavigationController(std::move(root)) {
    installVeto();
}

void QVBaseNavigationController::installVeto() {
    // The platform asks this on both pop paths; the back button pops animated.
    shouldPop = [this](ui::ViewController& leaving) {
        // Read and reset before the callback runs, so a back button pop that follows counts as
        // animated again.
        const bool animated = popAnimated_;
        popAnimated_ = true;
        return !onWillPopViewController || onWillPopViewController(leaving, animated);
    };
}

std::shared_ptr<ui::ViewController> QVBaseNavigationController::popViewController(bool animated) {
    popAnimated_ = animated;
    auto popped = ui::NavigationController::popViewController(animated);
    // Covers a pop for which the hook was not asked; a leftover false would mislabel the next one.
    popAnimated_ = true;
    return popped;
}

bool QVBaseNavigationController::prefersStatusBarHidden() const {
    auto* top = topViewController();
    return top && top->prefersStatusBarHidden();
}

ui::StatusBarStyle QVBaseNavigationController::preferredStatusBarStyle() const {
    auto colors = QVSessionValues::colors();
    return colors ? colors->preferredStatusBarStyle() : ui::StatusBarStyle::Default;
}

void QVBaseNavigationController::viewDidLoad() {
    ui::NavigationController::viewDidLoad();
    setNavigationBarHidden(true, false);
}

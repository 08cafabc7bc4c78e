/*
 * Keeps a flag in step with the screen's appearing and disappearing, for subclasses that ask to
 * hide the status bar, and has the platform reread it after each change.
 */
#include "sdk/chat/kit/QVViewController.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"

namespace {
// The platform's duration of a bar showing or hiding.
constexpr double kHideShowBarDuration = 0.2;
}  // namespace

void QVViewController::viewDidAppear(bool animated) {
    ui::ViewController::viewDidAppear(animated);
    if (!qv_shouldHideStatusBarOnDidAppear()) return;
    // Set before the update request, which makes the platform ask prefersStatusBarHidden again.
    hideStatusBar_ = true;
    ui::View::animate(kHideShowBarDuration, [this] { setNeedsStatusBarAppearanceUpdate(); });
}

void QVViewController::viewWillDisappear(bool animated) {
    ui::ViewController::viewWillDisappear(animated);
    if (!qv_shouldHideStatusBarOnDidAppear()) return;
    hideStatusBar_ = false;
    setNeedsStatusBarAppearanceUpdate();
}

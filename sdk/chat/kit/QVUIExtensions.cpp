/*
 * Helpers the screens use for placing views, wiring controls and changing the navigation stack.
 * The push, pop and replace helpers all go through rewriteStack(), which edits a copy of the stack
 * and sets it in one go, either with the platform's own transition or with a cross-dissolve.
 */
#include "sdk/chat/kit/QVUIExtensions.h"

#include <algorithm>

#include "platform/ui/AlertController.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/services/Services.h"

namespace {

void addIfNeeded(ui::View& parent, const std::shared_ptr<ui::View>& subview) {
    // A subview already in this parent is not added again, so a repeated call only lays it out
    // anew.
    if (subview->superview() != &parent) parent.addSubview(subview);
}

void addFade(ui::Layer& layer, const std::string& key) {
    auto fade = std::make_shared<ui::Animation>();
    fade->keyPath = "opacity";
    fade->values = {0.0, 1.0};
    fade->duration = kQVCrossDissolveDuration;
    layer.addAnimation(key, std::move(fade));
}

// The steps run in a fixed order: cut everything above removeAfter, drop the last screen, then add
// the new one. With the stack A, B, C, D, removeAfter B, removeLast set and X to add, it becomes
// A, B, then A, then A, X.
void rewriteStack(ui::NavigationController& navigation, std::shared_ptr<ui::ViewController> add, bool removeLast,
                  const ui::ViewController* removeAfter, bool crossDissolve, bool animated) {
    auto stack = navigation.viewControllers();
    if (removeAfter) {
        auto it =
            std::find_if(stack.begin(), stack.end(), [removeAfter](const auto& c) { return c.get() == removeAfter; });
        // A controller that is not on the stack, or is already on top, cuts nothing.
        if (it != stack.end() && it + 1 != stack.end()) stack.erase(it + 1, stack.end());
    }
    if (removeLast && !stack.empty()) stack.pop_back();
    if (add) stack.push_back(add);
    if (crossDissolve && animated) {
        // Fades go on the layers before the stack changes, on the container and on the incoming
        // screen.
        addFade(*navigation.view()->layer(), kQVTransitionKey);
        if (add) addFade(*add->view()->layer(), "");
    }
    // A cross-dissolve turns the platform's transition off so that the two do not run together.
    // Without animated there is neither.
    navigation.setViewControllers(std::move(stack), animated && !crossDissolve);
}

}  // namespace

void qv_addSubviewToFill(ui::View& parent, const std::shared_ptr<ui::View>& subview, ui::EdgeInsets insets) {
    if (!subview) return;
    addIfNeeded(parent, subview);
    const ui::Rect b = parent.bounds();
    // Offsets start from the parent's bounds origin, which need not be zero. Sizes stop at 0: a
    // width of 100 with insets of 60 and 50 gives 0, not -10.
    subview->setFrame({b.minX() + insets.left, b.minY() + insets.top,
                       std::max(0.0, b.width() - insets.left - insets.right),
                       std::max(0.0, b.height() - insets.top - insets.bottom)});
    subview->setAutoresizingMask(ui::FlexibleSize);
}

void qv_addSubviewToCenter(ui::View& parent, const std::shared_ptr<ui::View>& subview, ui::Point offset) {
    if (!subview) return;
    addIfNeeded(parent, subview);
    const ui::Rect b = parent.bounds();
    subview->setCenter({b.midX() + offset.x, b.midY() + offset.y});
    // With all four margins flexible the subview keeps its size when the parent is resized.
    subview->setAutoresizingMask(ui::FlexibleLeftMargin | ui::FlexibleRightMargin | ui::FlexibleTopMargin |
                                 ui::FlexibleBottomMargin);
}

ui::EdgeInsets adjustButtonInsetForX(ui::EdgeInsets insets) {
    // Adds to the caller's inset: 10 with a safe area of 34 gives 44. Without a key window the
    // insets come back unchanged.
    if (auto* window = ui::Window::keyWindow()) insets.bottom += window->safeAreaInsetsOfWindow().bottom;
    return insets;
}

ui::Font qv_mediumFontOfSize(double size) { return ui::Font::system(size, ui::FontWeight::Medium); }

void qv_setTitleTextColor(ui::AlertAction& action, const ui::Color& color) { action.titleColor = color; }
void qv_hideShadow(ui::NavigationBar& bar) { bar.showsShadow = false; }
void qv_showShadow(ui::NavigationBar& bar) { bar.showsShadow = true; }

void qv_onClick(ui::Control& control, QVControlCallback callback) {
    if (callback) control.addAction(ui::ControlEvent::TouchUpInside, std::move(callback));
}

void qv_doOnTouch(ui::Control& control, QVControlCallback onTouch, QVControlCallback onRelease) {
    if (onTouch) control.addAction(ui::ControlEvent::TouchDown, std::move(onTouch));
    if (onRelease) {
        // The release callback is registered twice, so it runs whether the finger lifts inside or
        // outside the control; the copy comes first because the second call moves it away.
        control.addAction(ui::ControlEvent::TouchUpInside, onRelease);
        control.addAction(ui::ControlEvent::TouchUpOutside, std::move(onRelease));
    }
}

void qv_opaqueOnPress(ui::Control& control) {
    qv_doOnTouch(
        control, [](ui::Control& c) { c.setAlpha(0.7); }, [](ui::Control& c) { c.setAlpha(1.0); });
}

void qv_shake(ui::View& view) {
    // The view jumps 30 points to the right at once, and the animation then brings it back over
    // 0.7 s.
    view.setTransform(ui::AffineTransform::translation(30, 0));
    ui::Services::shared().sound->play(ui::SystemSound::kVibrate);
    ui::View::animate(0.7, [&view] { view.setTransform(ui::AffineTransform::identity()); });
}

void qv_pushViewController(ui::NavigationController& navigation, std::shared_ptr<ui::ViewController> controller,
                           bool crossDissolve, bool animated) {
    rewriteStack(navigation, std::move(controller), false, nullptr, crossDissolve, animated);
}

void qv_popViewControllerAnimated(ui::NavigationController& navigation, bool animated, bool crossDissolve) {
    rewriteStack(navigation, nullptr, true, nullptr, crossDissolve, animated);
}

void qv_replaceControllersFrom(ui::NavigationController& navigation, const ui::ViewController* from,
                               std::shared_ptr<ui::ViewController> to, bool crossDissolve, bool animated) {
    // The screen `from` is replaced too, along with those above it. If it is null or not on the
    // stack, only the top screen is replaced.
    rewriteStack(navigation, std::move(to), true, from, crossDissolve, animated);
}

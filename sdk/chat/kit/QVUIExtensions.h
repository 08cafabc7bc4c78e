#pragma once
// The SDK's small additions to the platform's views, controls, bars, alerts and navigation
// controllers. Main thread.
#include <functional>
#include <memory>

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

namespace ui {
class Color;
class Control;
class NavigationBar;
class NavigationController;
class View;
class ViewController;
struct AlertAction;
}  // namespace ui

// Adds `subview` (unless already there) filling `parent` inside the insets, following its size.
void qv_addSubviewToFill(ui::View& parent, const std::shared_ptr<ui::View>& subview, ui::EdgeInsets insets = {});
// Adds `subview` (unless already there) centred in `parent` with its own size, moved by `offset`.
void qv_addSubviewToCenter(ui::View& parent, const std::shared_ptr<ui::View>& subview, ui::Point offset = {});
// Bottom-edge button insets: the key window's bottom safe-area inset added to the bottom.
ui::EdgeInsets adjustButtonInsetForX(ui::EdgeInsets insets);

ui::Font qv_mediumFontOfSize(double size);

void qv_setTitleTextColor(ui::AlertAction& action, const ui::Color& color);
void qv_hideShadow(ui::NavigationBar& bar);
void qv_showShadow(ui::NavigationBar& bar);

using QVControlCallback = std::function<void(ui::Control&)>;
void qv_onClick(ui::Control& control, QVControlCallback callback);
// `onTouch` when a touch goes down on the control, `onRelease` when it ends inside or outside.
void qv_doOnTouch(ui::Control& control, QVControlCallback onTouch, QVControlCallback onRelease);
// Alpha 0.7 while pressed.
void qv_opaqueOnPress(ui::Control& control);

// The error shake: 30 pt to the right, the vibration, then a spring back.
void qv_shake(ui::View& view);

// Stack rewrites whose animation may be a 0.3 s cross-dissolve instead of a push or pop.
void qv_pushViewController(ui::NavigationController& navigation, std::shared_ptr<ui::ViewController> controller,
                           bool crossDissolve, bool animated);
void qv_popViewControllerAnimated(ui::NavigationController& navigation, bool animated, bool crossDissolve);
// `from` and everything above it give way to `to`; when `from` is not in the stack only the top
// controller is replaced.
void qv_replaceControllersFrom(ui::NavigationController& navigation, const ui::ViewController* from,
                               std::shared_ptr<ui::ViewController> to, bool crossDissolve, bool animated);

// The key of the cross-dissolve animation on the navigation controller's view layer.
inline constexpr const char* kQVTransitionKey = "transition";
inline constexpr double kQVCrossDissolveDuration = 0.3;

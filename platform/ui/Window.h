#pragma once
// The root of a view tree: hosts a root controller and its presented controllers, owns the
// safe area and traits, routes touches and keys, and renders screenshots.
#include <memory>
#include <string>

#include "platform/ui/DeviceProfile.h"
#include "platform/ui/Image.h"
#include "platform/ui/TraitCollection.h"
#include "platform/ui/View.h"

namespace ui {

class ViewController;

enum class StatusBarStyle { Default = 0, LightContent = 1, DarkContent = 3 };

// Views that take typed text when they are the window's first responder.
class TextInputClient {
public:
    virtual ~TextInputClient() = default;
    virtual void insertText(const std::string& text) = 0;
    virtual void deleteBackward() = 0;
    virtual void returnPressed() {}
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}
};

class Window : public View {
public:
    explicit Window(const DeviceProfile& profile = DeviceProfile::current());
    ~Window() override;
    std::string className() const override { return "Window"; }
    Window* window() const override { return const_cast<Window*>(this); }

    const DeviceProfile& profile() const { return profile_; }
    // Resizes the window to the profile's screen and takes its safe area.
    void setProfile(const DeviceProfile& profile);
    EdgeInsets safeAreaInsetsOfWindow() const { return profile_.safeAreaInsets; }

    void setRootViewController(std::shared_ptr<ViewController> controller);
    const std::shared_ptr<ViewController>& rootViewController() const { return root_; }
    // The controller on top: the last presented one, else the root.
    ViewController* topViewController() const;

    // Becomes the current trait collection and tells every view and controller.
    void setTraitCollection(const TraitCollection& traits);
    const TraitCollection& traitCollection() const { return traits_; }

    // Status bar as the topmost controller asks for it; updated by setNeedsStatusBarAppearanceUpdate.
    StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    bool statusBarHidden() const { return statusBarHidden_; }
    int statusBarUpdates() const { return statusBarUpdates_; }
    void updateStatusBarAppearance();

    // Touches in window coordinates; a tap is a touch down and up at one point.
    View* touchDown(Point p);
    void touchMove(Point p);
    void touchUp(Point p);
    View* tap(Point p);
    // Scrolls the nearest scroll view under the point; false when there is none.
    bool scroll(Point p, double dx, double dy);

    View* firstResponder() const { return firstResponder_; }
    bool makeFirstResponder(View* v);
    void resignFirstResponder();
    void typeText(const std::string& text);
    void pressBackspace();
    void pressReturn();

    // Lays out every view that needs it, then draws the window.
    Image snapshot(double scale = 0);

    static Window* keyWindow();
    void makeKeyAndVisible();

private:
    DeviceProfile profile_;
    TraitCollection traits_;
    std::shared_ptr<ViewController> root_;
    View* touchTarget_ = nullptr;
    std::weak_ptr<View> touchTargetRef_;
    View* firstResponder_ = nullptr;
    std::weak_ptr<View> firstResponderRef_;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    bool statusBarHidden_ = false;
    int statusBarUpdates_ = 0;
};

}  // namespace ui

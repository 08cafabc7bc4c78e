#pragma once
// A screen: owns a root view loaded on first use, receives its lifecycle, contains children,
// presents and dismisses other controllers. Main thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Window.h"

namespace ui {

class View;
class NavigationController;
class BarButtonItem;

// What a navigation bar shows for a controller.
struct NavigationItem {
    std::string title;
    std::shared_ptr<View> titleView;
    std::vector<std::shared_ptr<BarButtonItem>> leftBarButtonItems;
    std::vector<std::shared_ptr<BarButtonItem>> rightBarButtonItems;
    bool hidesBackButton = false;
    std::string backButtonTitle;  // empty: the previous controller's title, else "Back"
};

enum class ModalPresentationStyle { FullScreen, OverFullScreen, OverCurrentContext };
enum class AppearanceState { Disappeared, Appearing, Appeared, Disappearing };

class ViewController : public std::enable_shared_from_this<ViewController> {
public:
    ViewController();
    virtual ~ViewController();
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    virtual std::string className() const { return "ViewController"; }

    // The root view, loaded (loadView, then viewDidLoad) on first access.
    const std::shared_ptr<View>& view();
    bool isViewLoaded() const { return static_cast<bool>(view_); }
    void setView(std::shared_ptr<View> v);

    const std::string& title() const { return title_; }
    void setTitle(std::string t);
    NavigationItem& navigationItem() { return navigationItem_; }

    // Lifecycle, each called by the containers and presentation.
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool animated) {}
    virtual void viewDidAppear(bool animated) {}
    virtual void viewWillDisappear(bool animated) {}
    virtual void viewDidDisappear(bool animated) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void willMoveToParentViewController(ViewController* parent) {}
    virtual void didMoveToParentViewController(ViewController* parent) {}
    virtual void traitCollectionDidChange() {}

    AppearanceState appearanceState() const { return appearance_; }
    bool isMovingToParentViewController() const { return movingToParent_; }
    bool isMovingFromParentViewController() const { return movingFromParent_; }
    bool isBeingPresented() const { return beingPresented_; }
    bool isBeingDismissed() const { return beingDismissed_; }

    // Containment.
    ViewController* parentViewController() const { return parent_; }
    const std::vector<std::shared_ptr<ViewController>>& childViewControllers() const { return children_; }
    // Calls willMoveToParentViewController(this) on the child.
    void addChildViewController(std::shared_ptr<ViewController> child);
    // Calls didMoveToParentViewController(none) on this controller after leaving its parent.
    void removeFromParentViewController();
    NavigationController* navigationController() const;

    // Presentation.
    void presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                               std::function<void()> completion = {});
    // Dismisses what this controller presents, or this controller when it is presented.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return presented_.get(); }
    ViewController* presentingViewController() const { return presenting_; }
    ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(ModalPresentationStyle s) { presentationStyle_ = s; }

    // Status bar.
    virtual StatusBarStyle preferredStatusBarStyle() const { return StatusBarStyle::Default; }
    virtual bool prefersStatusBarHidden() const { return false; }
    // The child that decides the status bar for this controller, if any.
    virtual ViewController* childViewControllerForStatusBarStyle() const { return nullptr; }
    void setNeedsStatusBarAppearanceUpdate();

    // Orientation answers, recorded for the containers that ask: a mask of the orientations below.
    static constexpr unsigned kOrientationMaskPortrait = 1u << 1;
    static constexpr unsigned kOrientationMaskUpsideDown = 1u << 2;
    static constexpr unsigned kOrientationMaskLandscape = (1u << 3) | (1u << 4);
    static constexpr unsigned kOrientationMaskAll =
        kOrientationMaskPortrait | kOrientationMaskUpsideDown | kOrientationMaskLandscape;
    virtual bool shouldAutorotate() const { return true; }
    virtual unsigned supportedInterfaceOrientations() const { return kOrientationMaskPortrait; }

    bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
    void setHidesBottomBarWhenPushed(bool h) { hidesBottomBar_ = h; }
    bool extendedLayoutIncludesOpaqueBars() const { return extendUnderBars_; }
    void setExtendedLayoutIncludesOpaqueBars(bool e) { extendUnderBars_ = e; }

    // Drives the appearance callbacks (containers call these; they do nothing when the state
    // already holds).
    void beginAppearance(bool appearing, bool animated);
    void endAppearance();

protected:
    virtual void forwardAppearance(bool appearing, bool animated) {}
    virtual void forwardEndAppearance() {}
    friend class NavigationController;
    friend class Window;
    bool movingToParent_ = false;
    bool movingFromParent_ = false;

private:
    Window* hostWindow();
    std::shared_ptr<View> view_;
    std::string title_;
    NavigationItem navigationItem_;
    AppearanceState appearance_ = AppearanceState::Disappeared;
    bool appearanceAnimated_ = false;
    bool beingPresented_ = false;
    bool beingDismissed_ = false;
    ViewController* parent_ = nullptr;
    std::vector<std::shared_ptr<ViewController>> children_;
    std::shared_ptr<ViewController> presented_;
    ViewController* presenting_ = nullptr;
    ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
    bool hidesBottomBar_ = false;
    bool extendUnderBars_ = false;
};

}  // namespace ui

#pragma once
// A stack of controllers under a navigation bar: push, pop and set the stack, animated or not;
// a pop veto asked on every pop, programmatic or by the back button.
#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/NavigationBar.h"
#include "platform/ui/ViewController.h"

namespace ui {

class NavigationController : public ViewController {
public:
    NavigationController();
    explicit NavigationController(std::shared_ptr<ViewController> root);
    std::string className() const override { return "NavigationController"; }

    static constexpr double kTransitionDuration = 0.35;

    const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
    ViewController* topViewController() const { return stack_.empty() ? nullptr : stack_.back().get(); }
    ViewController* visibleViewController() const;

    void pushViewController(std::shared_ptr<ViewController> vc, bool animated);
    // Empty when the stack has one controller, the veto refuses, or a transition runs.
    std::shared_ptr<ViewController> popViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
    std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController* vc, bool animated);
    void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);
    // What the bar's back button does.
    void tapBackButton();

    // Asked before every pop with the controller about to leave; false keeps it.
    std::function<bool(ViewController& leaving)> shouldPop;
    // Told before and after a controller is shown by a transition.
    std::function<void(ViewController&, bool animated)> willShow;
    std::function<void(ViewController&, bool animated)> didShow;

    NavigationBar& navigationBar();
    bool isNavigationBarHidden() const { return barHidden_; }
    void setNavigationBarHidden(bool hidden, bool animated);
    bool isTransitioning() const { return transitioning_; }
    // Shows the top controller's navigation item again.
    void refreshBar();

    void loadView() override;
    void viewWillLayoutSubviews() override;

protected:
    void forwardAppearance(bool appearing, bool animated) override;
    void forwardEndAppearance() override;

private:
    void transition(std::vector<std::shared_ptr<ViewController>> newStack, bool animated);
    Rect contentFrame(const ViewController& vc) const;
    std::vector<std::shared_ptr<ViewController>> stack_;
    std::shared_ptr<NavigationBar> bar_;
    std::shared_ptr<View> container_;
    bool barHidden_ = false;
    bool transitioning_ = false;
};

}  // namespace ui

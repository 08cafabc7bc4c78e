#pragma once
// The SDK's navigation controller, the object the host presents: portrait only, not dismissable
// by a swipe, bar hidden until a screen shows it, and a veto on every pop (programmatic or by the
// bar's back button).
#include <functional>
#include <memory>

#include "platform/ui/NavigationController.h"

class QVBaseNavigationController : public ui::NavigationController {
public:
    QVBaseNavigationController();
    explicit QVBaseNavigationController(std::shared_ptr<ui::ViewController> root);
    std::string className() const override { return "QVBaseNavigationController"; }

    // Asked with the controller about to leave and the animation flag; false refuses the pop.
    std::function<bool(ui::ViewController& leaving, bool animated)> onWillPopViewController;

    // Empty when refused (see NavigationController::popViewController).
    std::shared_ptr<ui::ViewController> popViewController(bool animated);

    bool shouldAutorotate() const override { return false; }
    unsigned supportedInterfaceOrientations() const override { return kPortrait; }
    bool prefersStatusBarHidden() const override;
    ui::StatusBarStyle preferredStatusBarStyle() const override;
    bool isModalInPresentation() const { return true; }
    void viewDidLoad() override;

    static constexpr unsigned kPortrait = 2;

private:
    void installVeto();
    bool popAnimated_ = true;
};

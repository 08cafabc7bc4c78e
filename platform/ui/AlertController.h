#pragma once
// An alert or action sheet presented over the current screen; each action may carry its own
// title colour. Tapping an action dismisses the alert, then runs the action's handler.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ViewController.h"

namespace ui {

class Button;

enum class AlertActionStyle { Default, Cancel, Destructive };
enum class AlertStyle { Alert, ActionSheet };

struct AlertAction {
    std::string title;
    AlertActionStyle style = AlertActionStyle::Default;
    std::function<void(const AlertAction&)> handler;
    std::optional<Color> titleColor;
    bool enabled = true;
};

class AlertController : public ViewController {
public:
    AlertController(std::string title, std::string message, AlertStyle style = AlertStyle::Alert);
    std::string className() const override { return "AlertController"; }

    const std::string& alertTitle() const { return alertTitle_; }
    const std::string& message() const { return message_; }
    AlertStyle preferredStyle() const { return style_; }
    void addAction(AlertAction action);
    const std::vector<AlertAction>& actions() const { return actions_; }
    std::optional<Color> tintColor;

    // What a tap on the action's button does.
    void tapAction(size_t index);
    const std::vector<std::shared_ptr<Button>>& actionButtons() const { return buttons_; }

    void loadView() override;
    void viewWillLayoutSubviews() override;

private:
    void rebuildButtons();
    std::string alertTitle_;
    std::string message_;
    AlertStyle style_;
    std::vector<AlertAction> actions_;
    std::shared_ptr<View> box_;
    std::shared_ptr<View> titleLabel_;
    std::shared_ptr<View> messageLabel_;
    std::vector<std::shared_ptr<Button>> buttons_;
    bool handled_ = false;
};

}  // namespace ui

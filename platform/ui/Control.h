/*
 * Keeps three state flags and one list of actions, both driven by the touch overrides. Setting a
 * flag from code notifies the subclass through stateDidChange() but sends no action.
 */
#pragma once
// A view with enabled/highlighted/selected states that sends actions for touch and value events.
#include <functional>
#include <vector>

#include "platform/ui/View.h"

namespace ui {

// Separate bits, so states combine: highlighted and selected together give 5.
enum ControlState : unsigned { StateNormal = 0, StateHighlighted = 1, StateDisabled = 2, StateSelected = 4 };

// The touch handlers send the three touch events and PrimaryActionTriggered; the others go out
// only when sendActions() is called with them.
enum class ControlEvent {
    TouchDown,
    TouchUpInside,
    TouchUpOutside,
    ValueChanged,
    EditingDidBegin,
    EditingChanged,
    EditingDidEnd,
    PrimaryActionTriggered
};

class Control : public View {
public:
    using View::View;
    std::string className() const override { return "Control"; }

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    bool isSelected() const { return selected_; }
    void setSelected(bool s);
    unsigned state() const;

    using Action = std::function<void(Control&)>;
    void addAction(ControlEvent event, Action action);
    void removeAllActions() { actions_.clear(); }
    size_t actionCount(ControlEvent event) const;
    void sendActions(ControlEvent event);

    bool wantsTouches() const override { return enabled_; }
    void touchBegan(Point p) override;
    void touchMoved(Point p) override;
    void touchEnded(Point p) override;
    // A cancelled touch sends no action.
    void touchCancelled() override { setHighlighted(false); }

protected:
    // Called after the flag is stored, so state() already gives the new value.
    virtual void stateDidChange() {}

private:
    bool enabled_ = true;
    bool highlighted_ = false;
    bool selected_ = false;
    std::vector<std::pair<ControlEvent, Action>> actions_;
};

}  // namespace ui

/*
 * Turns touches into highlight changes and actions. The state setters return early when nothing
 * changes, so stateDidChange() runs once per real change. A press highlights and then sends
 * TouchDown; a release clears the highlight first, so handlers see the control already released.
 */
#include "platform/ui/Control.h"

#include <algorithm>

namespace ui {

void Control::setEnabled(bool e) {
    if (enabled_ == e) return;
    enabled_ = e;
    // Written directly rather than through setHighlighted(), so disabling a pressed control
    // reports one change, not two.
    if (!e) highlighted_ = false;
    stateDidChange();
}

void Control::setHighlighted(bool h) {
    if (highlighted_ == h) return;
    highlighted_ = h;
    stateDidChange();
}

void Control::setSelected(bool s) {
    if (selected_ == s) return;
    selected_ = s;
    stateDidChange();
}

unsigned Control::state() const {
    unsigned s = StateNormal;
    if (highlighted_) s |= StateHighlighted;
    if (!enabled_) s |= StateDisabled;
    if (selected_) s |= StateSelected;
    return s;
}

void Control::addAction(ControlEvent event, Action action) {
    if (action) actions_.emplace_back(event, std::move(action));
}

size_t Control::actionCount(ControlEvent event) const {
    return static_cast<size_t>(
        std::count_if(actions_.begin(), actions_.end(), [&](const auto& a) { return a.first == event; }));
}

// Matching actions run in the order they were added. One added by a handler waits for the next
// send, and one removed by a handler still runs in this send.
void Control::sendActions(ControlEvent event) {
    // A handler may remove actions or the control itself: walk a copy.
    auto keep = weak_from_this().lock();
    const auto copy = actions_;
    for (const auto& [e, action] : copy)
        if (e == event) action(*this);
}

void Control::touchBegan(Point) {
    if (!enabled_) return;
    setHighlighted(true);
    sendActions(ControlEvent::TouchDown);
}

// Dragging out drops the highlight and dragging back in restores it.
void Control::touchMoved(Point p) { setHighlighted(enabled_ && pointInside(p)); }

void Control::touchEnded(Point p) {
    if (!enabled_) return;
    setHighlighted(false);
    if (pointInside(p)) {
        sendActions(ControlEvent::TouchUpInside);
        sendActions(ControlEvent::PrimaryActionTriggered);
        View::touchEnded(p);
    } else {
        sendActions(ControlEvent::TouchUpOutside);
    }
}

}  // namespace ui

/*
 * Edits text at its end only and reports each edit as a control event. Keyboard focus belongs to
 * the window: the field asks it to gain or give up first responder status and sends the begin and
 * end events when called back.
 */
#include "platform/ui/TextField.h"

#include "platform/ui/GraphicsContext.h"

namespace ui {

bool TextField::isFirstResponder() const {
    const Window* w = window();
    return w && w->firstResponder() == this;
}

bool TextField::becomeFirstResponder() {
    Window* w = window();
    return w && isEnabled() && w->makeFirstResponder(this);
}

void TextField::resignFirstResponder() {
    if (isFirstResponder()) window()->resignFirstResponder();
}

void TextField::insertText(const std::string& text) {
    text_ += text;
    sendActions(ControlEvent::EditingChanged);
}

void TextField::deleteBackward() {
    // An empty text sends no event, and size() - 1 below would wrap around.
    if (text_.empty()) return;
    // Remove one whole UTF-8 character.
    size_t cut = text_.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(text_[cut]) & 0xC0) == 0x80) --cut;
    // Bytes of the form 10xxxxxx continue a character, so for é (C3 A9) the cut moves from A9 back
    // to C3 and both bytes go.
    text_.erase(cut);
    sendActions(ControlEvent::EditingChanged);
}

void TextField::returnPressed() {
    // The action goes out first, while the field still has focus. Without a shouldReturn handler
    // the field resigns.
    sendActions(ControlEvent::PrimaryActionTriggered);
    if (!shouldReturn || shouldReturn(*this)) resignFirstResponder();
}

void TextField::didBecomeFirstResponder() { sendActions(ControlEvent::EditingDidBegin); }
void TextField::didResignFirstResponder() { sendActions(ControlEvent::EditingDidEnd); }

void TextField::touchEnded(Point p) {
    Control::touchEnded(p);
    // A touch released outside the field does not give it focus.
    if (pointInside(p)) becomeFirstResponder();
}

void TextField::draw(GraphicsContext& ctx, const Rect& rect) const {
    const Rect r = rect.inset(textInsets);
    if (text_.empty())
        ctx.drawText(placeholder_, r, font, placeholderColor);
    else
        ctx.drawText(text_, r, font, textColor);
}

}  // namespace ui

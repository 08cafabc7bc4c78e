/*
 * Looks up the title, colour and images for a control state and draws them. The getters share
 * pick() for the fallback between states. draw() takes the title's place from titleRect(), which
 * works from the button's own bounds and current state.
 */
#include "platform/ui/Button.h"

#include <cmath>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Label.h"

namespace ui {

// An entry for the exact combination of states comes before any fallback. When nothing matches,
// the result is nullopt and each getter supplies its own default, such as an empty title or the
// tint colour.
template <typename T>
std::optional<T> Button::pick(const std::map<unsigned, T>& m, unsigned state) {
    if (auto it = m.find(state); it != m.end()) return it->second;
    // Highlighted and selected together fall back to either, then to normal.
    for (unsigned s : {state & StateHighlighted, state & StateSelected, state & StateDisabled, 0u})
        if (auto it = m.find(s); it != m.end()) return it->second;
    return std::nullopt;
}

std::string Button::title(unsigned state) const { return pick(titles_, state).value_or(""); }

Color Button::titleColor(unsigned state) const {
    if (auto c = pick(titleColors_, state)) {
        // A colour registered for StateDisabled is used as it is; a borrowed one is dimmed, so an
        // alpha of 1 becomes 0.35.
        if ((state & StateDisabled) && adjustsWhenDisabled && !titleColors_.count(StateDisabled))
            return c->withAlpha(c->alpha() * 0.35);
        return *c;
    }
    return tintColor();
}

Image Button::image(unsigned state) const { return pick(images_, state).value_or(Image()); }
Image Button::backgroundImage(unsigned state) const { return pick(backgrounds_, state).value_or(Image()); }

Rect Button::titleRect() const {
    Rect content = bounds().inset(contentInsets_);
    const Image img = image(state());
    if (!img.isNull()) {
        const double w = img.size().width + imageInsets_.left + imageInsets_.right;
        // The image and its side insets take their space from the left. The width stops at 0 when
        // the image is wider than the content.
        content = {content.minX() + w, content.minY(), std::max(0.0, content.width() - w), content.height()};
    }
    return content.inset(titleInsets_);
}

Size Button::sizeThatFits(Size) const {
    Label probe;
    probe.setFont(font_);
    probe.setText(currentTitle());
    const Size t = probe.sizeThatFits({0, 0});
    const Size i = image(state()).size();
    // Rounding up keeps a fractional text size from giving a frame slightly too small for it.
    return {std::ceil(t.width + i.width + contentInsets_.left + contentInsets_.right + titleInsets_.left +
                      titleInsets_.right),
            std::ceil(std::max(t.height, i.height) + contentInsets_.top + contentInsets_.bottom)};
}

void Button::draw(GraphicsContext& ctx, const Rect& rect) const {
    const unsigned s = state();
    if (const Image bg = backgroundImage(s); !bg.isNull()) ctx.drawImage(bg, rect);
    const Rect content = rect.inset(contentInsets_);
    const std::string t = title(s);
    const Image img = image(s);
    if (!img.isNull()) {
        const Size is = img.size();
        // Without a title the image is centred; with one it starts at the left, in the space that
        // titleRect() leaves free.
        const double x = t.empty() ? content.midX() - is.width / 2 : content.minX() + imageInsets_.left;
        const Color tint = tintColor();
        ctx.drawImage(img,
                      {x, content.midY() - is.height / 2 + imageInsets_.top - imageInsets_.bottom, is.width, is.height},
                      &tint);
    }
    if (!t.empty()) ctx.drawText(t, titleRect(), font_, titleColor(s), TextAlignment::Center);
}

}  // namespace ui

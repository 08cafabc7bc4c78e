/*
 * Passes taps and drawing to the current text layout; a tap on a link goes to the link handler and
 * is reported as taken even when no handler is set.
 */
#include "platform/ui/text/TextLabel.h"

namespace ui {

TextLabel::TextLabel() {
    addGestureRecognizer(std::make_shared<GestureRecognizer>([this](GestureRecognizer& g) { tapAt(g.location()); }));
}

bool TextLabel::tapAt(Point p) {
    if (!layout_) return false;
    if (auto link = layout_->linkAtPoint(p)) {
        if (onLinkTap) onLinkTap(link->first, link->second);
        return true;
    }
    if (onTap) onTap(layout_->textRangeAtPoint(p));
    return false;
}

void TextLabel::draw(GraphicsContext& ctx, const Rect& rect) const {
    if (layout_) layout_->draw(ctx, rect.origin);
}

}  // namespace ui

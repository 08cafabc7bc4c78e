/*
 * Draws the titles as a centred column of equal rows and turns a tap back into a title, both
 * measured from top() so that taps match what is drawn.
 */
#include "sdk/chat/picker/QVSectionIndexView.h"

#include <cmath>

#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"

void QVSectionIndexView::setTitles(std::vector<std::string> titles) { titles_ = std::move(titles); }

// Three titles take 48, so in a height of 400 the column starts at 176; one taller than the view
// starts at 0.
double QVSectionIndexView::top() const {
    // The column is centred vertically, as the platform's index is.
    return std::max(0.0, (bounds().height() - kRowHeight * static_cast<double>(titles_.size())) / 2);
}

void QVSectionIndexView::draw(ui::GraphicsContext& ctx, const ui::Rect& rect) const {
    double y = top();
    for (const auto& title : titles_) {
        ctx.drawText(title, {0, y, rect.width(), kRowHeight}, ui::Font::boldSystem(11), textColor,
                     ui::TextAlignment::Center);
        y += kRowHeight;
    }
}

void QVSectionIndexView::touchEnded(ui::Point p) {
    View::touchEnded(p);
    // There, a tap at 200 gives floor(24 / 16) = 1, the second title. Rounding down makes a tap
    // just above the column -1, where a plain cast would give 0.
    const double row = std::floor((p.y - top()) / kRowHeight);
    if (row < 0 || row >= static_cast<double>(titles_.size()) || !onSelectTitle) return;
    onSelectTitle(titles_[static_cast<size_t>(row)]);
}

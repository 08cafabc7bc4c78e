/*
 * Places the visible arranged views one after another along the axis and aligns each one across
 * it. Layout first measures every shown view with sizeThatFits, then settles the lengths by
 * distribution, then assigns frames. sizeThatFits adds up the same natural sizes and gaps without
 * touching any frame.
 */
#include "platform/ui/StackView.h"

#include <algorithm>

namespace ui {

void StackView::addArrangedSubview(std::shared_ptr<View> v) {
    if (!v) return;
    arranged_.push_back(v);
    addSubview(std::move(v));
    setNeedsLayout();
}

void StackView::removeArrangedSubview(const View* v) {
    // Only the arranged list changes: the view stays a subview and keeps its last frame until
    // removed from its superview.
    arranged_.erase(std::remove_if(arranged_.begin(), arranged_.end(), [v](const auto& a) { return a.get() == v; }),
                    arranged_.end());
    setNeedsLayout();
}

void StackView::layoutSubviews() {
    std::vector<View*> shown;
    for (auto& v : arranged_)
        if (!v->isHidden()) shown.push_back(v.get());
    // Also keeps the unsigned shown.size() - 1 below from wrapping around.
    if (shown.empty()) return;
    const Rect b = bounds();
    const bool vertical = axis == StackAxis::Vertical;
    const double along = vertical ? b.height() : b.width();
    const double across = vertical ? b.width() : b.height();
    const double gaps = spacing * static_cast<double>(shown.size() - 1);
    std::vector<double> lengths;
    double natural = 0;
    for (View* v : shown) {
        const Size s = v->sizeThatFits(b.size);
        lengths.push_back(vertical ? s.height : s.width);
        natural += lengths.back();
    }
    if (distribution == StackDistribution::FillEqually) {
        // A length of 320 with three views and spacing 10 gives (320 - 20) / 3 = 100 each.
        std::fill(lengths.begin(), lengths.end(), std::max(0.0, (along - gaps) / static_cast<double>(shown.size())));
    } else {
        // The last view takes what is left (or gives up what is missing).
        lengths.back() = std::max(0.0, lengths.back() + along - gaps - natural);
    }
    double pos = vertical ? b.minY() : b.minX();
    for (size_t i = 0; i < shown.size(); ++i) {
        const Size s = shown[i]->sizeThatFits(b.size);
        const double own = vertical ? s.width : s.height;
        // Unless it fills, a view keeps its own cross size, capped at the stack's.
        double len = alignment == StackAlignment::Fill ? across : std::min(across, own);
        double off = alignment == StackAlignment::Center     ? (across - len) / 2
                     : alignment == StackAlignment::Trailing ? across - len
                                                             : 0;
        if (vertical)
            shown[i]->setFrame({b.minX() + off, pos, len, lengths[i]});
        else
            shown[i]->setFrame({pos, b.minY() + off, lengths[i], len});
        pos += lengths[i] + spacing;
    }
}

Size StackView::sizeThatFits(Size size) const {
    double along = 0, across = 0;
    int n = 0;
    for (const auto& v : arranged_) {
        if (v->isHidden()) continue;
        const Size s = v->sizeThatFits(size);
        along += axis == StackAxis::Vertical ? s.height : s.width;
        across = std::max(across, axis == StackAxis::Vertical ? s.width : s.height);
        ++n;
    }
    // Hidden views add no gap, and with nothing shown the count stays at zero rather than -1.
    along += spacing * std::max(0, n - 1);
    return axis == StackAxis::Vertical ? Size{across, along} : Size{along, across};
}

}  // namespace ui

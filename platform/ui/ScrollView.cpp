/*
 * Scrolls by moving the view's bounds origin, so the content offset is not stored separately.
 * Touches become distances in touchMoved, go through scrollBy, which clamps them to the inset
 * range, and end in setContentOffset, which requests layout and calls onScroll. Zooming scales one
 * content view and derives the content size from it.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>

namespace ui {

void ScrollView::setContentOffset(Point p, bool animated) {
    Rect b = bounds();
    if (b.origin == p) return;
    b.origin = p;
    setBounds(b);
    // setBounds requests layout only when the size changes, and here just the origin moves.
    setNeedsLayout();  // what is visible changed
    if (onScroll) onScroll(*this);
}

Point ScrollView::minimumContentOffset() const { return {-contentInset_.left, -contentInset_.top}; }

Point ScrollView::maximumContentOffset() const {
    const Point lo = minimumContentOffset();
    // With content 1000 high, a bottom inset of 20 and bounds 600 high, the limit is 420. Content
    // shorter than the bounds would give a value below the minimum, so max collapses the range to
    // one point and keeps lo <= hi for std::clamp.
    return {std::max(lo.x, contentSize_.width + contentInset_.right - bounds().width()),
            std::max(lo.y, contentSize_.height + contentInset_.bottom - bounds().height())};
}

void ScrollView::scrollBy(double dx, double dy) {
    if (!scrollEnabled_) return;
    const Point lo = minimumContentOffset(), hi = maximumContentOffset();
    const Point now = contentOffset();
    setContentOffset({std::clamp(now.x + dx, lo.x, hi.x), std::clamp(now.y + dy, lo.y, hi.y)});
}

void ScrollView::setZoomScale(double scale) {
    // The negated test also rejects NaN, which compares false with everything.
    if (!(scale > 0) || !std::isfinite(scale)) return;
    // The limits are public fields that may be set in either order, and std::clamp needs them
    // sorted.
    zoomScale_ =
        std::clamp(scale, std::min(minimumZoomScale, maximumZoomScale), std::max(minimumZoomScale, maximumZoomScale));
    View* v = viewForZooming ? viewForZooming() : nullptr;
    if (!v) return;
    v->setTransform(AffineTransform::scale(zoomScale_, zoomScale_));
    const Size s = v->bounds().size;
    contentSize_ = {s.width * zoomScale_, s.height * zoomScale_};
    v->setCenter({contentSize_.width / 2, contentSize_.height / 2});
}

double ScrollView::zoomScaleToFit(Size content) const {
    const Size b = bounds().size;
    if (content.isEmpty() || b.isEmpty()) return 1;
    // The smaller ratio wins so both sides fit: 400 x 300 in 200 x 200 gives 0.5.
    return std::min(b.width / content.width, b.height / content.height);
}

void ScrollView::touchBegan(Point p) {
    tracking_ = true;
    // The point is in bounds coordinates, which move as we scroll: track in the superview's.
    lastTouch_ = firstTouch_ = {p.x - contentOffset().x, p.y - contentOffset().y};
}

void ScrollView::touchMoved(Point p) {
    const Point q{p.x - contentOffset().x, p.y - contentOffset().y};
    dragging_ = true;
    // Last minus current makes the content follow the finger: moving from y 300 to 280 adds 20 to
    // the offset.
    scrollBy(lastTouch_.x - q.x, lastTouch_.y - q.y);
    lastTouch_ = q;
}

void ScrollView::touchEnded(Point p) {
    // Read before the flags are reset; a touch that dragged must not also count as a tap in
    // View::touchEnded.
    const bool wasDragging = dragging_;
    tracking_ = dragging_ = false;
    if (!wasDragging) View::touchEnded(p);
}

}  // namespace ui

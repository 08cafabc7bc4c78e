#pragma once
// A view whose bounds origin is the content offset; user scrolling stays inside the content plus
// insets, programmatic offsets are taken as given. Optional zoom of one content view.
#include <functional>
#include <memory>

#include "platform/ui/View.h"

namespace ui {

class ScrollView : public View {
public:
    using View::View;
    std::string className() const override { return "ScrollView"; }

    Point contentOffset() const { return bounds().origin; }
    void setContentOffset(Point p, bool animated = false);
    Size contentSize() const { return contentSize_; }
    void setContentSize(Size s) { contentSize_ = s; }
    EdgeInsets contentInset() const { return contentInset_; }
    void setContentInset(const EdgeInsets& i) { contentInset_ = i; }
    EdgeInsets scrollIndicatorInsets() const { return indicatorInsets_; }
    void setScrollIndicatorInsets(const EdgeInsets& i) { indicatorInsets_ = i; }
    // The range user scrolling keeps to.
    Point minimumContentOffset() const;
    Point maximumContentOffset() const;

    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e) { scrollEnabled_ = e; }
    bool alwaysBounceVertical = false;
    bool showsVerticalScrollIndicator = true;
    bool showsHorizontalScrollIndicator = true;
    bool scrollsToTop = true;
    bool isTracking() const { return tracking_; }
    bool isDragging() const { return dragging_; }
    bool isDecelerating() const { return false; }

    // User scrolling by a distance, clamped; tells onScroll.
    void scrollBy(double dx, double dy);
    std::function<void(ScrollView&)> onScroll;

    // Zoom of the view that viewForZooming answers; content size follows its scaled size.
    std::function<View*()> viewForZooming;
    double zoomScale() const { return zoomScale_; }
    void setZoomScale(double scale);
    double minimumZoomScale = 1;
    double maximumZoomScale = 1;
    // The scale that fits content of this size into the bounds; 1 for empty content or bounds.
    double zoomScaleToFit(Size content) const;

    void touchBegan(Point p) override;
    void touchMoved(Point p) override;
    void touchEnded(Point p) override;
    bool wantsTouches() const override { return scrollEnabled_ || View::wantsTouches(); }

private:
    Size contentSize_;
    EdgeInsets contentInset_;
    EdgeInsets indicatorInsets_;
    bool scrollEnabled_ = true;
    double zoomScale_ = 1;
    bool tracking_ = false;
    bool dragging_ = false;
    Point lastTouch_;
    Point firstTouch_;
};

}  // namespace ui

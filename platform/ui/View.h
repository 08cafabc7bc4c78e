#pragma once
// The base of the retained view tree. A view owns a layer and mirrors its subviews' layers as
// sublayers; geometry and appearance live on the layer. Main thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Layer.h"

namespace ui {

class GraphicsContext;
class GestureRecognizer;
class Window;
class ViewController;

// Which margins and sizes follow the superview when its size changes.
enum AutoresizingMask : unsigned {
    FlexibleNone = 0,
    FlexibleLeftMargin = 1,
    FlexibleWidth = 2,
    FlexibleRightMargin = 4,
    FlexibleTopMargin = 8,
    FlexibleHeight = 16,
    FlexibleBottomMargin = 32,
    FlexibleSize = FlexibleWidth | FlexibleHeight,
};

class View : public std::enable_shared_from_this<View> {
public:
    View();
    explicit View(const Rect& frame);
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Kind tag: the class name (reuse identifiers and tests use it).
    virtual std::string className() const { return "View"; }

    const std::shared_ptr<Layer>& layer() const { return layer_; }

    Rect frame() const { return layer_->frame(); }
    void setFrame(const Rect& f);
    Rect bounds() const { return layer_->bounds(); }
    void setBounds(const Rect& b);
    Point center() const { return layer_->position(); }
    void setCenter(Point c) { layer_->setPosition(c); }
    AffineTransform transform() const { return layer_->transform(); }
    void setTransform(const AffineTransform& t) { layer_->setTransform(t); }
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double a) { layer_->setOpacity(a); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool h) { layer_->setHidden(h); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool c) { layer_->setMasksToBounds(c); }
    std::optional<Color> backgroundColor() const { return layer_->backgroundColor(); }
    void setBackgroundColor(std::optional<Color> c) { layer_->setBackgroundColor(std::move(c)); }
    // The nearest tint colour set on this view or an ancestor; a system blue otherwise.
    Color tintColor() const;
    void setTintColor(std::optional<Color> c);

    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    const std::string& identifier() const { return identifier_; }
    void setIdentifier(std::string id) { identifier_ = std::move(id); }
    bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool e) { userInteractionEnabled_ = e; }
    // Touches on the view itself fall through to what lies below; its subviews still take them.
    bool passesThroughTouches() const { return passThrough_; }
    void setPassesThroughTouches(bool p) { passThrough_ = p; }
    unsigned autoresizingMask() const { return autoresizing_; }
    void setAutoresizingMask(unsigned m) { autoresizing_ = m; }

    // Tree.
    View* superview() const { return superview_; }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    void addSubview(std::shared_ptr<View> v);
    void insertSubview(std::shared_ptr<View> v, size_t index);
    void insertSubviewBelow(std::shared_ptr<View> v, const View* sibling);
    void insertSubviewAbove(std::shared_ptr<View> v, const View* sibling);
    void bringSubviewToFront(const View* v);
    void sendSubviewToBack(const View* v);
    void removeFromSuperview();
    bool isDescendantOf(const View* v) const;
    virtual Window* window() const;
    View* viewWithTag(int tag);
    View* viewWithIdentifier(const std::string& id);
    // The controller whose root view this is, if any.
    ViewController* viewController() const { return controller_; }

    // Layout.
    void setNeedsLayout() { needsLayout_ = true; }
    bool needsLayout() const { return needsLayout_; }
    // Lays out this subtree top-down where needed.
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    virtual Size sizeThatFits(Size size) const { return bounds().size; }
    void sizeToFit();
    // The safe area of the window that falls on this view, as insets of its bounds.
    EdgeInsets safeAreaInsets() const;

    // Drawing: called with the layer's bounds each time the tree renders.
    virtual void draw(GraphicsContext& ctx, const Rect& rect) const {}
    void setNeedsDisplay() {}

    // Hit-testing in this view's bounds coordinates.
    virtual View* hitTest(Point p);
    virtual bool pointInside(Point p) const { return bounds().contains(p); }
    Point convertPoint(Point p, const View* to) const;  // to: none means the window
    Point convertPointFrom(Point p, const View* from) const;
    Rect convertRect(const Rect& r, const View* to) const;

    // Touches; a view that takes them returns true from wantsTouches().
    void addGestureRecognizer(std::shared_ptr<GestureRecognizer> g);
    void removeGestureRecognizer(const GestureRecognizer* g);
    void removeAllGestureRecognizers() { gestures_.clear(); }
    const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const { return gestures_; }
    virtual bool wantsTouches() const;
    virtual void touchBegan(Point p) {}
    virtual void touchMoved(Point p) {}
    // Recognizers fire when the touch ends inside.
    virtual void touchEnded(Point p);
    virtual void touchCancelled() {}

    // Hierarchy notices.
    virtual void willMoveToSuperview(View* newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void didMoveToWindow() {}
    // Colours resolve when drawn; views that bake colours into images refresh here.
    virtual void traitCollectionDidChange() {}
    void notifyTraitChange();

    // View animations: the changes apply at once; the completion follows when the animation's time
    // has passed on the animator's clock (or at once when animations are off or no animator runs).
    static void animate(double duration, const std::function<void()>& changes,
                        std::function<void(bool)> completion = {}, double delay = 0);
    static void performWithoutAnimation(const std::function<void()>& changes);
    static bool areAnimationsEnabled();
    static void setAnimationsEnabled(bool enabled);

private:
    friend class ViewController;
    void moveSubviewLayer(View* v, size_t viewIndex);
    void notifyWindowChange();
    void resizeSubviews(Size oldSize);

    std::shared_ptr<Layer> layer_;
    View* superview_ = nullptr;
    std::vector<std::shared_ptr<View>> subviews_;
    std::vector<std::shared_ptr<GestureRecognizer>> gestures_;
    std::optional<Color> tint_;
    int tag_ = 0;
    std::string identifier_;
    bool userInteractionEnabled_ = true;
    bool passThrough_ = false;
    bool needsLayout_ = true;
    unsigned autoresizing_ = FlexibleNone;
    ViewController* controller_ = nullptr;
};

// A gesture recognizer: taps (and long presses) on its view call the action.
class GestureRecognizer {
public:
    enum class Kind { Tap, LongPress, Pan };
    explicit GestureRecognizer(std::function<void(GestureRecognizer&)> action, Kind kind = Kind::Tap)
        : action_(std::move(action)), kind_(kind) {}
    virtual ~GestureRecognizer() = default;

    Kind kind() const { return kind_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e) { enabled_ = e; }
    View* view() const { return view_; }
    // Where the last touch was, in the view's coordinates.
    Point location() const { return location_; }
    void fire(Point p) {
        location_ = p;
        if (enabled_ && action_) action_(*this);
    }

private:
    friend class View;
    std::function<void(GestureRecognizer&)> action_;
    Kind kind_;
    bool enabled_ = true;
    View* view_ = nullptr;
    Point location_;
};

}  // namespace ui

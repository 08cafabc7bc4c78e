/*
 * Keeps a tree of views and a matching tree of layers in step. Superviews own their subviews
 * through shared pointers, while the links back up are bare pointers that the destructor clears.
 * Insertion and removal update the view list, the layer order and the move callbacks in a fixed
 * order. Size changes resize subviews and mark the view, and layoutIfNeeded later walks the tree
 * to do the work. Touch handling and coordinate conversion rely on the layers' transforms.
 */
#include "platform/ui/View.h"

#include <algorithm>

#include "platform/ui/Animation.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace ui {
namespace {
bool g_animationsEnabled = true;
// A depth rather than a flag, so nested performWithoutAnimation calls keep animations off until
// the outermost one returns.
int g_withoutAnimation = 0;
}  // namespace

View::View() : layer_(std::make_shared<Layer>()) { layer_->owner_ = this; }

View::View(const Rect& frame) : View() { layer_->setFrame(frame); }

View::~View() {
    // The layer and subviews are shared and may outlive this view, so their pointers back to it
    // are cleared.
    layer_->owner_ = nullptr;
    for (auto& v : subviews_) v->superview_ = nullptr;
    for (auto& g : gestures_) g->view_ = nullptr;
}

void View::setFrame(const Rect& f) {
    // Taken before the layer changes, since bounds() would then give the new size. A pure move
    // triggers neither resizing nor layout.
    const Size old = bounds().size;
    layer_->setFrame(f);
    if (!(old == f.size)) {
        resizeSubviews(old);
        needsLayout_ = true;
    }
}

void View::setBounds(const Rect& b) {
    const Size old = bounds().size;
    layer_->setBounds(b);
    if (!(old == b.size)) {
        resizeSubviews(old);
        needsLayout_ = true;
    }
}

// Splits the change in size evenly among the flexible parts of each axis. If the width grows from
// 100 to 160 with width and right margin flexible, each part gets 30: the subview widens by 30,
// and the margin takes the rest without any assignment.
void View::resizeSubviews(Size old) {
    const Size now = bounds().size;
    const double dw = now.width - old.width, dh = now.height - old.height;
    for (auto& v : subviews_) {
        const unsigned m = v->autoresizing_;
        if (m == FlexibleNone) continue;
        Rect f = v->frame();
        auto share = [](double delta, bool a, bool b, bool c, double& pos, double& len) {
            const int n = int(a) + int(b) + int(c);
            if (n == 0) return;
            const double part = delta / n;
            if (a) pos += part;
            if (b) len += part;
        };
        share(dw, m & FlexibleLeftMargin, m & FlexibleWidth, m & FlexibleRightMargin, f.origin.x, f.size.width);
        share(dh, m & FlexibleTopMargin, m & FlexibleHeight, m & FlexibleBottomMargin, f.origin.y, f.size.height);
        f.size.width = std::max(0.0, f.size.width);
        f.size.height = std::max(0.0, f.size.height);
        // Goes through setFrame so that the subview resizes its own subviews in turn.
        v->setFrame(f);
    }
}

Color View::tintColor() const {
    // The nearest view with its own tint wins, starting at this one, so setting a tint reaches all
    // descendants that have none.
    for (const View* v = this; v; v = v->superview_)
        if (v->tint_) return *v->tint_;
    return Color::fromARGB(0xff007aff);
}

void View::setTintColor(std::optional<Color> c) { tint_ = std::move(c); }

void View::addSubview(std::shared_ptr<View> v) { insertSubview(std::move(v), subviews_.size()); }

void View::moveSubviewLayer(View* v, size_t viewIndex) {
    // Keep the layer order of subviews; loose sublayers stay where they are.
    const Layer* next = viewIndex + 1 < subviews_.size() ? subviews_[viewIndex + 1]->layer_.get() : nullptr;
    if (next)
        layer_->insertSublayerBelow(v->layer_, next);
    else
        layer_->addSublayer(v->layer_);
}

void View::insertSubview(std::shared_ptr<View> v, size_t index) {
    // Refusing the view itself and its ancestors keeps the tree free of cycles.
    if (!v || v.get() == this || isDescendantOf(v.get())) return;
    Window* oldWindow = v->window();
    v->willMoveToSuperview(this);
    // Taken straight out of the old list rather than through removeFromSuperview, so a move sends
    // one pair of superview callbacks, not two.
    if (v->superview_) {
        auto& siblings = v->superview_->subviews_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), v), siblings.end());
    }
    // Clamped after the removal, because moving within the same parent has just shortened the
    // list.
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), v);
    v->superview_ = this;
    moveSubviewLayer(v.get(), index);
    v->didMoveToSuperview();
    // A move within one window sends no window callbacks.
    if (oldWindow != v->window()) v->notifyWindowChange();
    needsLayout_ = true;
}

void View::insertSubviewBelow(std::shared_ptr<View> v, const View* sibling) {
    // Removed before the search so that the index found is not shifted by the removal. An unknown
    // sibling gives the end index, which places the view on top.
    if (v && v->superview_ == this) v->removeFromSuperview();
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == sibling; });
    insertSubview(std::move(v), static_cast<size_t>(it - subviews_.begin()));
}

void View::insertSubviewAbove(std::shared_ptr<View> v, const View* sibling) {
    if (v && v->superview_ == this) v->removeFromSuperview();
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == sibling; });
    const size_t i = static_cast<size_t>(it - subviews_.begin());
    insertSubview(std::move(v), i < subviews_.size() ? i + 1 : i);
}

void View::bringSubviewToFront(const View* v) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == v; });
    if (it == subviews_.end()) return;
    // Holds a reference while the list has none, so the view survives the erase.
    auto keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
    layer_->addSublayer(keep->layer_);
}

void View::sendSubviewToBack(const View* v) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](const auto& s) { return s.get() == v; });
    if (it == subviews_.end()) return;
    auto keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
    layer_->insertSublayer(keep->layer_, 0);
}

void View::removeFromSuperview() {
    View* parent = superview_;
    if (!parent) return;
    // The parent's list may hold the last reference; this keeps the object alive until the
    // callbacks below have run.
    auto keep = shared_from_this();
    Window* oldWindow = window();
    willMoveToSuperview(nullptr);
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& s) { return s.get() == this; }),
                   siblings.end());
    superview_ = nullptr;
    layer_->removeFromSuperlayer();
    didMoveToSuperview();
    // Runs after the unlinking, so window() already gives the new answer inside didMoveToWindow.
    if (oldWindow) notifyWindowChange();
}

bool View::isDescendantOf(const View* v) const {
    for (const View* p = this; p; p = p->superview_)
        if (p == v) return true;
    return false;
}

Window* View::window() const { return superview_ ? superview_->window() : nullptr; }

void View::notifyWindowChange() {
    didMoveToWindow();
    for (auto& v : subviews_) v->notifyWindowChange();
}

// Depth first, this view included; with duplicate tags the first match in subview order is
// returned.
View* View::viewWithTag(int tag) {
    if (tag_ == tag) return this;
    for (auto& v : subviews_)
        if (View* f = v->viewWithTag(tag)) return f;
    return nullptr;
}

View* View::viewWithIdentifier(const std::string& id) {
    if (identifier_ == id) return this;
    for (auto& v : subviews_)
        if (View* f = v->viewWithIdentifier(id)) return f;
    return nullptr;
}

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the work, so a request made during layout survives until the next pass.
        needsLayout_ = false;
        if (controller_) controller_->viewWillLayoutSubviews();
        layoutSubviews();
        if (controller_) controller_->viewDidLayoutSubviews();
    }
    // Copy: layout may add or remove subviews.
    auto subs = subviews_;
    // Visits subviews even when this view was up to date, as a descendant may be marked on its
    // own.
    for (auto& v : subs) v->layoutIfNeeded();
}

void View::sizeToFit() {
    const Size s = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame({f.origin, s});
}

EdgeInsets View::safeAreaInsets() const {
    const Window* w = window();
    if (!w) return {};
    const EdgeInsets in = w->safeAreaInsetsOfWindow();
    const Rect r = convertRect(bounds(), nullptr);
    const Rect wb = w->bounds();
    // Only the part of each window inset that overlaps this view counts. With a top inset of 44, a
    // view starting at y 20 gets 24, and one starting at y 100 gets 0.
    return {std::max(0.0, in.top - (r.minY() - wb.minY())), std::max(0.0, in.left - (r.minX() - wb.minX())),
            std::max(0.0, in.bottom - (wb.maxY() - r.maxY())), std::max(0.0, in.right - (wb.maxX() - r.maxX()))};
}

View* View::hitTest(Point p) {
    // Checked before the subviews, so a subview cannot be hit where it sticks out of this view's
    // bounds.
    if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01 || !pointInside(p)) return nullptr;
    // Later subviews lie in front, so they are asked first.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View* sub = it->get();
        const Point local = sub->layer_->transformToSuperlayer().inverted().apply(p);
        if (View* hit = sub->hitTest(local)) return hit;
    }
    // A pass-through view is never the target itself, but its subviews still can be.
    return passThrough_ ? nullptr : this;
}

Point View::convertPoint(Point p, const View* to) const {
    // Converts by way of the root; a null target means the root's own coordinates.
    const Point inRoot = layer_->transformToRoot().apply(p);
    if (!to) return inRoot;
    return to->layer_->transformToRoot().inverted().apply(inRoot);
}

Point View::convertPointFrom(Point p, const View* from) const {
    const Point inRoot = from ? from->layer_->transformToRoot().apply(p) : p;
    return layer_->transformToRoot().inverted().apply(inRoot);
}

Rect View::convertRect(const Rect& r, const View* to) const {
    const Point a = convertPoint(r.origin, to), b = convertPoint({r.maxX(), r.maxY()}, to);
    // Min and abs keep the size from going negative when a transform mirrors the corners.
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

void View::addGestureRecognizer(std::shared_ptr<GestureRecognizer> g) {
    if (!g) return;
    g->view_ = this;
    gestures_.push_back(std::move(g));
}

void View::removeGestureRecognizer(const GestureRecognizer* g) {
    gestures_.erase(std::remove_if(gestures_.begin(), gestures_.end(), [g](const auto& x) { return x.get() == g; }),
                    gestures_.end());
}

bool View::wantsTouches() const {
    return std::any_of(gestures_.begin(), gestures_.end(), [](const auto& g) { return g->isEnabled(); });
}

void View::touchEnded(Point p) {
    if (!pointInside(p)) return;
    // A copy, because a recognizer's action may add or remove recognizers.
    auto gs = gestures_;
    for (auto& g : gs) g->fire(p);
}

void View::notifyTraitChange() {
    traitCollectionDidChange();
    for (auto& v : subviews_) v->notifyTraitChange();
}

void View::animate(double duration, const std::function<void()>& changes, std::function<void(bool)> completion,
                   double delay) {
    // The changes apply at once; duration and delay only decide when the completion runs. A
    // duration of 0.3 with a delay of 0.1 calls it after 0.4, and with animations off or no time
    // to wait it runs before animate returns.
    if (changes) changes();
    if (!completion) return;
    if (!areAnimationsEnabled() || duration + delay <= 0) {
        completion(true);
        return;
    }
    scheduleAfterAnimation(duration + delay, [c = std::move(completion)] { c(true); });
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
    ++g_withoutAnimation;
    if (changes) changes();
    --g_withoutAnimation;
}

bool View::areAnimationsEnabled() { return g_animationsEnabled && g_withoutAnimation == 0; }

void View::setAnimationsEnabled(bool enabled) { g_animationsEnabled = enabled; }

}  // namespace ui

/*
 * Acts as the root of the view tree: it hosts the root controller's view, passes trait changes to
 * views and controllers, picks the controller that decides the status bar, and routes touches,
 * scrolling and key input. A touch is bound to one view at touchDown and stays with it until
 * touchUp, wherever the point moves. Typed text goes to the first responder. Both views are held
 * weakly, so a view destroyed in between simply receives nothing.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Renderer.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace ui {
namespace {
Window* g_keyWindow = nullptr;
}

Window::Window(const DeviceProfile& profile) : View(profile.screenBounds()), profile_(profile) {
    traits_ = TraitCollection::current();
    // The scale comes from this window's profile, not from the current traits copied above.
    traits_.displayScale = profile.scale;
}

Window::~Window() {
    if (g_keyWindow == this) g_keyWindow = nullptr;
}

void Window::setProfile(const DeviceProfile& profile) {
    profile_ = profile;
    setFrame(profile.screenBounds());
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
    if (root_ == controller) return;
    if (root_) {
        // The old controller finishes its whole disappearance, without animation, before the new
        // view is loaded or inserted.
        root_->beginAppearance(false, false);
        if (root_->isViewLoaded()) root_->view()->removeFromSuperview();
        root_->endAppearance();
    }
    root_ = std::move(controller);
    if (!root_) return;
    const auto& v = root_->view();
    v->setFrame(bounds());
    v->setAutoresizingMask(FlexibleSize);
    // Index 0 keeps the root view beneath the window's other subviews, such as the views of
    // presented controllers.
    insertSubview(v, 0);
    root_->beginAppearance(true, false);
    root_->endAppearance();
    updateStatusBarAppearance();
}

ViewController* Window::topViewController() const {
    ViewController* vc = root_.get();
    while (vc && vc->presentedViewController()) vc = vc->presentedViewController();
    return vc;
}

void Window::setTraitCollection(const TraitCollection& traits) {
    traits_ = traits;
    // Made current before anyone is notified, so callbacks that read the current traits get the
    // new ones.
    TraitCollection::setCurrent(traits);
    notifyTraitChange();
    std::vector<ViewController*> stack;
    if (root_) stack.push_back(root_.get());
    while (!stack.empty()) {
        ViewController* vc = stack.back();
        stack.pop_back();
        vc->traitCollectionDidChange();
        // Children are read after the controller's own callback, so those it adds there are
        // visited too.
        for (auto& c : vc->childViewControllers()) stack.push_back(c.get());
        if (vc->presentedViewController()) stack.push_back(vc->presentedViewController());
    }
}

void Window::updateStatusBarAppearance() {
    ++statusBarUpdates_;
    // Starts at the topmost presented controller, then follows each controller's chosen child
    // until one names none; that last one decides.
    ViewController* vc = topViewController();
    while (vc && vc->childViewControllerForStatusBarStyle()) vc = vc->childViewControllerForStatusBarStyle();
    statusBarStyle_ = vc ? vc->preferredStatusBarStyle() : StatusBarStyle::Default;
    statusBarHidden_ = vc ? vc->prefersStatusBarHidden() : false;
}

View* Window::touchDown(Point p) {
    // Pending layout is applied first, so the hit test sees up-to-date frames.
    layoutIfNeeded();
    View* v = hitTest(p);
    while (v && !v->wantsTouches()) v = v->superview();
    touchTarget_ = v;
    touchTargetRef_ = v ? v->weak_from_this() : std::weak_ptr<View>();
    if (v) v->touchBegan(v->convertPointFrom(p, nullptr));
    return v;
}

void Window::touchMove(Point p) {
    if (auto v = touchTargetRef_.lock()) v->touchMoved(v->convertPointFrom(p, nullptr));
}

void Window::touchUp(Point p) {
    auto v = touchTargetRef_.lock();
    // The target is cleared before touchEnded, so a handler that starts another touch does not
    // have it wiped afterwards.
    touchTarget_ = nullptr;
    touchTargetRef_.reset();
    if (v) v->touchEnded(v->convertPointFrom(p, nullptr));
}

View* Window::tap(Point p) {
    View* target = touchDown(p);
    touchUp(p);
    return target;
}

bool Window::scroll(Point p, double dx, double dy) {
    for (View* v = hitTest(p); v; v = v->superview()) {
        // The innermost enabled scroll view takes the scroll; disabled ones are passed over in
        // favour of an outer one.
        if (auto* s = dynamic_cast<ScrollView*>(v); s && s->isScrollEnabled()) {
            s->scrollBy(dx, dy);
            return true;
        }
    }
    return false;
}

bool Window::makeFirstResponder(View* v) {
    auto* input = dynamic_cast<TextInputClient*>(v);
    // A null view fails the cast and returns here before it is dereferenced.
    if (!input || !v->isDescendantOf(this)) return false;
    if (firstResponder_ == v) return true;
    // The previous responder is told it resigned before the new one is told it took over.
    resignFirstResponder();
    firstResponder_ = v;
    firstResponderRef_ = v->weak_from_this();
    input->didBecomeFirstResponder();
    return true;
}

void Window::resignFirstResponder() {
    auto v = firstResponderRef_.lock();
    firstResponder_ = nullptr;
    firstResponderRef_.reset();
    if (auto* input = dynamic_cast<TextInputClient*>(v.get())) input->didResignFirstResponder();
}

void Window::typeText(const std::string& text) {
    if (auto v = firstResponderRef_.lock())
        if (auto* input = dynamic_cast<TextInputClient*>(v.get())) input->insertText(text);
}

void Window::pressBackspace() {
    if (auto v = firstResponderRef_.lock())
        if (auto* input = dynamic_cast<TextInputClient*>(v.get())) input->deleteBackward();
}

void Window::pressReturn() {
    if (auto v = firstResponderRef_.lock())
        if (auto* input = dynamic_cast<TextInputClient*>(v.get())) input->returnPressed();
}

Image Window::snapshot(double scale) {
    layoutIfNeeded();
    // A scale of zero or less falls back to the profile's: snapshot(0) on a profile with scale 2
    // renders at 2.
    return render(*this, {scale > 0 ? scale : profile_.scale, std::nullopt});
}

Window* Window::keyWindow() { return g_keyWindow; }
void Window::makeKeyAndVisible() { g_keyWindow = this; }

}  // namespace ui

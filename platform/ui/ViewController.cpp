/*
 * Runs a screen's life: loads its root view on demand, steps its appearance state, keeps parent
 * and child links, and presents or dismisses one screen over another. Children and the presented
 * controller are held by shared pointers, while the links back to parent and presenter are raw and
 * are cleared when the owner is destroyed. Presentation is handled at the top of the containment
 * chain. A transition calls beginAppearance first and endAppearance in a finish step, which runs
 * after the animation time or at once.
 */
#include "platform/ui/ViewController.h"

#include <algorithm>

#include "platform/ui/Animation.h"
#include "platform/ui/DeviceProfile.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"

namespace ui {
namespace {
constexpr double kPresentationDuration = 0.3;

ViewController* containmentRoot(ViewController* vc) {
    while (vc->parentViewController()) vc = vc->parentViewController();
    return vc;
}
}  // namespace

ViewController::ViewController() = default;

ViewController::~ViewController() {
    // The view can outlive its controller in a view tree, so its raw back pointer is cleared,
    // unless another controller has claimed the view since.
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    for (auto& c : children_) c->parent_ = nullptr;
    if (presented_) presented_->presenting_ = nullptr;
}

const std::shared_ptr<View>& ViewController::view() {
    if (!view_) {
        loadView();
        // An overriding loadView may leave no view; a plain screen-sized one then stands in, so
        // callers get a non-null view.
        if (!view_) view_ = std::make_shared<View>(DeviceProfile::current().screenBounds());
        view_->controller_ = this;
        // Runs with view_ already set, so viewDidLoad can call view() without loading again. A
        // loadView override must not call view() before setting one, as that would recurse.
        viewDidLoad();
    }
    return view_;
}

void ViewController::setView(std::shared_ptr<View> v) {
    if (view_ && view_->controller_ == this) view_->controller_ = nullptr;
    view_ = std::move(v);
    if (view_) view_->controller_ = this;
}

void ViewController::setTitle(std::string t) {
    title_ = t;
    navigationItem_.title = std::move(t);
    if (auto* nav = navigationController()) nav->refreshBar();
}

void ViewController::loadView() { view_ = std::make_shared<View>(DeviceProfile::current().screenBounds()); }

void ViewController::beginAppearance(bool appearing, bool animated) {
    if (appearing) {
        // Repeating a direction is ignored, but reversing midway is allowed: Appearing then
        // beginAppearance(false) gives Disappearing, and the next endAppearance reports
        // viewDidDisappear with no viewDidAppear in between.
        if (appearance_ == AppearanceState::Appeared || appearance_ == AppearanceState::Appearing) return;
        appearance_ = AppearanceState::Appearing;
        // Forces the load, so viewDidLoad comes before the first viewWillAppear.
        view();
        viewWillAppear(animated);
    } else {
        if (appearance_ == AppearanceState::Disappeared || appearance_ == AppearanceState::Disappearing) return;
        appearance_ = AppearanceState::Disappearing;
        viewWillDisappear(animated);
    }
    // Kept for endAppearance, which takes no flag of its own.
    appearanceAnimated_ = animated;
    forwardAppearance(appearing, animated);
}

void ViewController::endAppearance() {
    if (appearance_ == AppearanceState::Appearing) {
        appearance_ = AppearanceState::Appeared;
        viewDidAppear(appearanceAnimated_);
    } else if (appearance_ == AppearanceState::Disappearing) {
        appearance_ = AppearanceState::Disappeared;
        viewDidDisappear(appearanceAnimated_);
    } else {
        return;
    }
    forwardEndAppearance();
}

void ViewController::addChildViewController(std::shared_ptr<ViewController> child) {
    if (!child || child.get() == this) return;
    if (child->parent_ == this) return;
    // A child has one parent at a time, so it leaves the old one first; the by-value shared
    // pointer keeps it alive meanwhile.
    if (child->parent_) child->removeFromParentViewController();
    child->willMoveToParentViewController(this);
    child->parent_ = this;
    children_.push_back(std::move(child));
}

void ViewController::removeFromParentViewController() {
    ViewController* parent = parent_;
    if (!parent) return;
    // The parent's list may hold the last reference; without this one the erase could destroy the
    // object while its method is still running.
    auto keep = shared_from_this();
    auto& siblings = parent->children_;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(), [this](const auto& c) { return c.get() == this; }),
                   siblings.end());
    parent_ = nullptr;
    didMoveToParentViewController(nullptr);
}

NavigationController* ViewController::navigationController() const {
    for (ViewController* p = parent_; p; p = p->parent_)
        if (auto* nav = dynamic_cast<NavigationController*>(p)) return nav;
    return nullptr;
}

Window* ViewController::hostWindow() {
    ViewController* root = containmentRoot(this);
    // Reads view_ directly, because view() would load the view just to answer the question.
    return root->view_ ? root->view_->window() : nullptr;
}

void ViewController::presentViewController(std::shared_ptr<ViewController> controller, bool animated,
                                           std::function<void()> completion) {
    // Any controller inside a container presents through the outermost one, so the presented_ and
    // presenting_ links sit on containment roots.
    ViewController* from = containmentRoot(this);
    // Like the platform: a controller presents one controller at a time.
    if (!controller || controller.get() == from || from->presented_ || controller->presenting_) return;
    Window* w = from->hostWindow();
    from->presented_ = controller;
    // Linked before view() is called, so a viewDidLoad triggered there can already see its
    // presenter.
    controller->presenting_ = from;
    controller->beingPresented_ = true;
    const auto& v = controller->view();
    // With no window the presentation is still recorded and the callbacks still run; just the view
    // is not placed.
    if (w) {
        v->setFrame(w->bounds());
        v->setAutoresizingMask(FlexibleSize);
        w->addSubview(v);
    }
    // Under the other styles the presenter counts as still visible and gets no disappearance
    // callbacks.
    const bool coversPresenter = controller->presentationStyle_ == ModalPresentationStyle::FullScreen;
    if (coversPresenter) from->beginAppearance(false, animated);
    controller->beginAppearance(true, animated);
    auto keepFrom = from->shared_from_this();
    // The captured shared pointers keep both controllers alive until the delayed step has run.
    auto finish = [keepFrom, controller, coversPresenter, completion = std::move(completion)] {
        controller->beingPresented_ = false;
        controller->endAppearance();
        if (coversPresenter) keepFrom->endAppearance();
        if (Window* win = keepFrom->hostWindow()) win->updateStatusBarAppearance();
        if (completion) completion();
    };
    if (animated && View::areAnimationsEnabled())
        scheduleAfterAnimation(kPresentationDuration, std::move(finish));
    else
        finish();
}

// Picks the target from the containment root: if A presents B, calling this on A or on B dismisses
// B. If B also presents C, calling it on B dismisses C and leaves B up.
void ViewController::dismissViewController(bool animated, std::function<void()> completion) {
    ViewController* from = containmentRoot(this);
    std::shared_ptr<ViewController> target;
    ViewController* presenter = nullptr;
    if (from->presented_) {
        target = from->presented_;
        presenter = from;
    } else if (from->presenting_) {
        target = from->shared_from_this();
        presenter = from->presenting_;
    } else {
        return;
    }
    // Whatever the target presents goes first, without animation.
    if (target->presented_) target->dismissViewController(false);
    target->beingDismissed_ = true;
    const bool coversPresenter = target->presentationStyle_ == ModalPresentationStyle::FullScreen;
    target->beginAppearance(false, animated);
    if (coversPresenter) presenter->beginAppearance(true, animated);
    auto keepPresenter = presenter->shared_from_this();
    auto finish = [keepPresenter, target, coversPresenter, completion = std::move(completion)] {
        if (target->view_) target->view_->removeFromSuperview();
        // Drops the presenter's ownership; the captured target keeps the controller alive through
        // the callbacks below.
        if (keepPresenter->presented_ == target) keepPresenter->presented_ = nullptr;
        target->presenting_ = nullptr;
        target->beingDismissed_ = false;
        target->endAppearance();
        if (coversPresenter) keepPresenter->endAppearance();
        // Must follow the clearing of presented_, since the window finds the deciding controller
        // by walking that chain.
        if (Window* win = keepPresenter->hostWindow()) win->updateStatusBarAppearance();
        if (completion) completion();
    };
    if (animated && View::areAnimationsEnabled())
        scheduleAfterAnimation(kPresentationDuration, std::move(finish));
    else
        finish();
}

void ViewController::setNeedsStatusBarAppearanceUpdate() {
    if (Window* w = hostWindow()) w->updateStatusBarAppearance();
}

}  // namespace ui

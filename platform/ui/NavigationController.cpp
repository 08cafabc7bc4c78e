/*
 * Keeps a stack of controllers and shows the last one under a bar. After construction, push, pop
 * and set each build a new stack and hand it to transition(), which swaps it in at once and
 * finishes either immediately or after the animation. The bar and container exist only from
 * loadView on, so the stack may change earlier and the code checks for them before touching views.
 * While an animated transition runs, transitioning_ makes pops return empty.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>

#include "platform/ui/Animation.h"
#include "platform/ui/DeviceProfile.h"

namespace ui {

NavigationController::NavigationController() = default;

// Seeds the stack without a transition, so the parent callbacks run back to back and no appearance
// calls are made; loadView later picks up the root's view. A null root leaves the stack empty.
NavigationController::NavigationController(std::shared_ptr<ViewController> root) {
    if (root) {
        addChildViewController(root);
        stack_.push_back(root);
        root->didMoveToParentViewController(this);
    }
}

ViewController* NavigationController::visibleViewController() const {
    if (presentedViewController()) return presentedViewController();
    return topViewController();
}

NavigationBar& NavigationController::navigationBar() {
    // Called for its side effect: bar_ is null until loadView has run.
    view();
    return *bar_;
}

void NavigationController::loadView() {
    auto root = std::make_shared<View>(DeviceProfile::current().screenBounds());
    container_ = std::make_shared<View>(root->bounds());
    container_->setAutoresizingMask(FlexibleSize);
    root->addSubview(container_);
    bar_ = std::make_shared<NavigationBar>();
    // Captures plain this because the controller owns the bar; a shared pointer here would form a
    // cycle.
    bar_->onBack = [this] { tapBackButton(); };
    // Added after the container so that the bar lies above the content.
    root->addSubview(bar_);
    // Must come before refreshBar, which asks view() for a new layout.
    setView(root);
    if (auto* top = topViewController()) {
        // Provisional frame; viewWillLayoutSubviews sizes the bar and sets it again.
        top->view()->setFrame(contentFrame(*top));
        container_->addSubview(top->view());
    }
    refreshBar();
}

// The content takes the whole container when the bar is hidden, missing or translucent, or when
// the controller extends under opaque bars. Otherwise it starts at the bar's bottom edge: a 390 by
// 844 container with a bar ending at 91 gives y 91 and height 753. The height stops at zero.
Rect NavigationController::contentFrame(const ViewController& vc) const {
    const Rect b = container_ ? container_->bounds() : Rect{};
    if (barHidden_ || !bar_ || bar_->translucent || vc.extendedLayoutIncludesOpaqueBars()) return b;
    const double barBottom = bar_->frame().maxY();
    return {b.minX(), barBottom, b.width(), std::max(0.0, b.height() - barBottom)};
}

void NavigationController::viewWillLayoutSubviews() {
    if (!bar_) return;
    const double statusTop =
        view()->window() ? view()->window()->safeAreaInsetsOfWindow().top : DeviceProfile::current().safeAreaInsets.top;
    const Rect b = view()->bounds();
    // The bar reaches up behind the status area: an inset of 47 gives a height of 47 + 44 = 91. It
    // has to be set before contentFrame is called below, which reads the bar's frame.
    bar_->setFrame({0, 0, b.width(), statusTop + NavigationBar::kHeight});
    bar_->setHidden(barHidden_);
    container_->setFrame(b);
    if (auto* top = topViewController()) top->view()->setFrame(contentFrame(*top));
}

void NavigationController::refreshBar() {
    if (!bar_) return;
    ViewController* top = topViewController();
    if (!top) {
        bar_->showItem({}, std::nullopt);
        return;
    }
    std::optional<std::string> back;
    if (stack_.size() > 1) {
        ViewController* prev = stack_[stack_.size() - 2].get();
        const std::string& t = prev->navigationItem().backButtonTitle;
        // The previous controller names the button: its backButtonTitle first, then its title,
        // then "Back". With a stack of one, back stays empty and no button shows.
        back = !t.empty() ? t : !prev->navigationItem().title.empty() ? prev->navigationItem().title : "Back";
    }
    bar_->showItem(top->navigationItem(), back);
    view()->setNeedsLayout();
}

void NavigationController::setNavigationBarHidden(bool hidden, bool animated) {
    barHidden_ = hidden;
    if (bar_) bar_->setHidden(hidden);
    if (isViewLoaded()) view()->setNeedsLayout();
}

// Only the top controller hears of the container's own appearance; those beneath it are covered.
void NavigationController::forwardAppearance(bool appearing, bool animated) {
    if (auto* top = topViewController()) top->beginAppearance(appearing, animated);
}

void NavigationController::forwardEndAppearance() {
    if (auto* top = topViewController()) top->endAppearance();
}

void NavigationController::pushViewController(std::shared_ptr<ViewController> vc, bool animated) {
    // Controllers are compared by pointer, so one already in the stack is not pushed twice.
    if (!vc || std::find(stack_.begin(), stack_.end(), vc) != stack_.end()) return;
    auto next = stack_;
    next.push_back(std::move(vc));
    transition(std::move(next), animated);
}

std::shared_ptr<ViewController> NavigationController::popViewController(bool animated) {
    if (stack_.size() < 2 || transitioning_) return nullptr;
    auto leaving = stack_.back();
    // The veto is asked last, once the pop is otherwise possible.
    if (shouldPop && !shouldPop(*leaving)) return nullptr;
    auto next = stack_;
    next.pop_back();
    transition(std::move(next), animated);
    return leaving;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(const ViewController* vc,
                                                                                       bool animated) {
    // For a stack A, B, C, D and target B, this returns C and D and keeps A and B. A target that
    // is absent or already on top gives an empty result.
    auto it = std::find_if(stack_.begin(), stack_.end(), [vc](const auto& c) { return c.get() == vc; });
    if (it == stack_.end() || it + 1 == stack_.end() || transitioning_) return {};
    // Asked once, for the top controller only, even when several leave.
    if (shouldPop && !shouldPop(*stack_.back())) return {};
    std::vector<std::shared_ptr<ViewController>> popped(it + 1, stack_.end());
    transition({stack_.begin(), it + 1}, animated);
    return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewController(bool animated) {
    if (stack_.empty()) return {};
    return popToViewController(stack_.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated) {
    // Nulls go first because transition() dereferences each entry.
    controllers.erase(std::remove(controllers.begin(), controllers.end(), nullptr), controllers.end());
    transition(std::move(controllers), animated);
}

void NavigationController::tapBackButton() {
    if (auto* top = topViewController(); top && top->navigationItem().hidesBackButton) return;
    popViewController(true);
}

void NavigationController::transition(std::vector<std::shared_ptr<ViewController>> next, bool animated) {
    auto oldTop = stack_.empty() ? nullptr : stack_.back();
    auto newTop = next.empty() ? nullptr : next.back();
    // Membership decides who gets parent callbacks: going from A, B to A, C removes B and adds C,
    // while A hears nothing.
    std::vector<std::shared_ptr<ViewController>> removed, added;
    for (auto& c : stack_)
        if (std::find(next.begin(), next.end(), c) == next.end()) removed.push_back(c);
    for (auto& c : next)
        if (std::find(stack_.begin(), stack_.end(), c) == stack_.end()) added.push_back(c);
    for (auto& c : added) {
        addChildViewController(c);
        c->movingToParent_ = true;
    }
    for (auto& c : removed) {
        c->willMoveToParentViewController(nullptr);
        c->movingFromParent_ = true;
    }
    // Swapped before the callbacks below, so they already see the new top.
    stack_ = std::move(next);
    const bool visible =
        appearanceState() == AppearanceState::Appeared || appearanceState() == AppearanceState::Appearing;
    // From here on the flag is the effective value, which willShow and didShow receive too.
    animated = animated && visible && View::areAnimationsEnabled();
    const bool topChanged = oldTop != newTop;
    if (topChanged) {
        // Skipped when the container itself is off screen; forwardAppearance tells the top
        // controller once it appears.
        if (visible && oldTop) oldTop->beginAppearance(false, animated);
        if (visible && newTop) newTop->beginAppearance(true, animated);
        if (newTop && willShow) willShow(*newTop, animated);
        if (newTop && isViewLoaded()) {
            newTop->view()->setFrame(contentFrame(*newTop));
            container_->addSubview(newTop->view());
        }
    }
    if (isViewLoaded()) refreshBar();
    // Holds the controller alive until a delayed finish has run. It must be owned by a shared_ptr,
    // or shared_from_this throws.
    auto self = std::static_pointer_cast<NavigationController>(shared_from_this());
    auto finish = [self, oldTop, newTop, removed, added, topChanged, visible, animated] {
        // The old view stayed in place during the animation. It is kept if its controller is on
        // top again by now.
        if (topChanged && oldTop && oldTop.get() != self->topViewController() && oldTop->isViewLoaded())
            oldTop->view()->removeFromSuperview();
        if (topChanged && visible) {
            if (oldTop) oldTop->endAppearance();
            if (newTop) newTop->endAppearance();
        }
        for (auto& c : removed) {
            c->removeFromParentViewController();
            c->movingFromParent_ = false;
        }
        for (auto& c : added) {
            c->didMoveToParentViewController(self.get());
            c->movingToParent_ = false;
        }
        // Cleared before didShow, so that the callback can pop again.
        self->transitioning_ = false;
        if (topChanged && newTop && self->didShow) self->didShow(*newTop, animated);
    };
    if (animated) {
        transitioning_ = true;
        scheduleAfterAnimation(kTransitionDuration, std::move(finish));
    } else {
        finish();
    }
}

}  // namespace ui

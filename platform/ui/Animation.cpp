/*
 * Computes an animation's value at an elapsed time and supplies the clock and the delayed call
 * that animations are timed with. valueAt() folds the time into one cycle, finds the two key times
 * around it and has interpolate() mix their values component by component.
 * scheduleAfterAnimation() prefers an installed scheduler over the main queue.
 */
#include "platform/ui/Animation.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Layer.h"

namespace ui {
namespace {
double mix(double a, double b, double t) { return a + (b - a) * t; }

AnimationValue interpolate(const AnimationValue& a, const AnimationValue& b, double t) {
    // Values of different types can't be mixed, so the first one holds until the segment ends.
    if (a.index() != b.index()) return t < 1 ? a : b;
    if (auto* x = std::get_if<double>(&a)) return mix(*x, std::get<double>(b), t);
    if (auto* x = std::get_if<Point>(&a)) {
        const auto& y = std::get<Point>(b);
        return Point{mix(x->x, y.x, t), mix(x->y, y.y, t)};
    }
    if (auto* x = std::get_if<Rect>(&a)) {
        const auto& y = std::get<Rect>(b);
        return Rect{mix(x->minX(), y.minX(), t), mix(x->minY(), y.minY(), t), mix(x->width(), y.width(), t),
                    mix(x->height(), y.height(), t)};
    }
    if (auto* x = std::get_if<Color>(&a)) {
        const auto p = x->components(), q = std::get<Color>(b).components();
        return Color(mix(p.red, q.red, t), mix(p.green, q.green, t), mix(p.blue, q.blue, t), mix(p.alpha, q.alpha, t));
    }
    if (auto* x = std::get_if<AffineTransform>(&a)) {
        const auto& y = std::get<AffineTransform>(b);
        return AffineTransform{mix(x->a, y.a, t), mix(x->b, y.b, t),   mix(x->c, y.c, t),
                               mix(x->d, y.d, t), mix(x->tx, y.tx, t), mix(x->ty, y.ty, t)};
    }
    return t < 1 ? a : b;  // images switch at their key time
}
}  // namespace

AnimationValue Animation::valueAt(double elapsed) const {
    if (values.empty()) return 0.0;
    // One value has no partner to mix with, and a duration of zero would be a divisor further
    // down.
    if (values.size() == 1 || duration <= 0) return values.back();
    double local = std::max(0.0, elapsed - beginDelay);
    const double cycle = duration * (autoreverses ? 2 : 1);
    const double total = cycle * repeatCount;
    // With kRepeatForever the total is infinite, so no finite time gets here and fmod keeps
    // cycling.
    if (local >= total) {
        // Without this case fmod would turn the exact end of a plain run into 0 and show the first
        // value again.
        local = autoreverses ? 0 : duration;  // the end of the last cycle
    } else {
        local = std::fmod(local, cycle);
        // The way back is mirrored: with a duration of 1, a local time of 1.3 in the 2 second
        // cycle becomes 0.7.
        if (autoreverses && local > duration) local = cycle - local;
    }
    const double t = std::clamp(local / duration, 0.0, 1.0);
    std::vector<double> times = keyTimes;
    if (times.size() != values.size()) {
        times.resize(values.size());
        for (size_t i = 0; i < values.size(); ++i) times[i] = static_cast<double>(i) / (values.size() - 1);
    }
    // With times 0, 0.5, 1 and t = 0.75 the loop stops at i = 1, and the mix runs at (0.75 - 0.5)
    // / 0.5 = 0.5 between values 1 and 2.
    size_t i = 0;
    while (i + 1 < times.size() && t >= times[i + 1]) ++i;
    if (i + 1 >= values.size()) return values.back();
    const double span = times[i + 1] - times[i];
    const bool discrete = std::holds_alternative<Image>(values[i]);
    if (discrete) return values[i];
    return interpolate(values[i], values[i + 1], span > 0 ? (t - times[i]) / span : 1);
}

}  // namespace ui

namespace ui {
namespace {
AnimationScheduler& schedulerSlot() {
    static AnimationScheduler s;
    return s;
}
}  // namespace

void setAnimationScheduler(AnimationScheduler scheduler) { schedulerSlot() = std::move(scheduler); }

void scheduleAfterAnimation(double seconds, std::function<void()> fn) {
    if (!fn) return;
    if (auto& s = schedulerSlot()) {
        s(seconds, std::move(fn));
        return;
    }
    const auto delay =
        std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(std::max(0.0, seconds)));
    dispatch::mainQueue()->asyncAfter(delay, std::move(fn));
}

double animationTimeNow() {
    return std::chrono::duration<double>(dispatch::Clock::shared()->now().time_since_epoch()).count();
}

void finishAnimations(Layer& root) {
    for (const auto& key : root.animationKeys()) root.finishAnimation(key);
    // Held by value, because completions called further down may change the layer tree during the
    // loop.
    const auto subs = root.sublayers();
    for (const auto& l : subs) finishAnimations(*l);
}
}  // namespace ui

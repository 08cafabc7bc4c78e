#pragma once
// An animation recorded as data: which layer property, its values over normalised key times,
// timing and what to call at the end. The Animator steps recorded animations by the clock.
#include <functional>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

namespace ui {

using AnimationValue = std::variant<double, Point, Rect, Color, AffineTransform, Image>;

struct Animation {
    // "opacity", "position", "bounds", "transform", "backgroundColor", "contents", "transform.rotation.z",
    // "transform.scale"...
    std::string keyPath;
    std::vector<AnimationValue> values;  // two values make a basic from/to animation
    std::vector<double> keyTimes;        // 0..1, one per value; empty: evenly spread
    double duration = 0.25;
    // Seconds on the shared clock; negative until the animation is added to a layer.
    double beginTime = -1;
    double beginDelay = 0;
    double repeatCount = 1;  // kRepeatForever for endless
    bool autoreverses = false;
    bool removedOnCompletion = true;
    // Called once with true when the animation ran to its end, false when removed before.
    std::function<void(bool finished)> completion;

    static constexpr double kRepeatForever = std::numeric_limits<double>::infinity();

    // The whole run: (duration, doubled when autoreversing) times the repeat count, plus the delay.
    double totalDuration() const { return beginDelay + duration * (autoreverses ? 2 : 1) * repeatCount; }
    // The value at an elapsed time since the start (discrete for images, linear otherwise).
    AnimationValue valueAt(double elapsed) const;
};

}  // namespace ui

namespace ui {
// Runs `fn` on the main queue once `seconds` have passed on the shared clock. Tests may install
// their own scheduler (an empty one restores the clock).
using AnimationScheduler = std::function<void(double seconds, std::function<void()> fn)>;
void setAnimationScheduler(AnimationScheduler scheduler);
void scheduleAfterAnimation(double seconds, std::function<void()> fn);
// Seconds since the shared clock's epoch: the time base of begin times.
double animationTimeNow();

class Layer;
// Ends every animation of the subtree at once, as if its time had passed: completions get true.
void finishAnimations(Layer& root);
}  // namespace ui

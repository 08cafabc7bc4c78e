/*
 * Computes what an outline layer shows at a given time from its recorded animations, and draws
 * that. Starting a morph or a flash first reads the value on show, so a new animation continues
 * from there instead of jumping. The path animation carries a progress number, and its two end
 * paths are kept beside it in morph_; the colour animation carries the colours themselves.
 */
#include "plugins/documenttracker/Controller/View/TrellidMorphLayer.h"

#include "platform/ui/Animation.h"
#include "platform/ui/GraphicsContext.h"

#include <algorithm>

namespace {

constexpr const char* kPathKey = "path";
constexpr const char* kStrokeColorKey = "strokeColor";

// Point by point between two paths of the same shape; otherwise the nearer end.
ui::Path between(const ui::Path& from, const ui::Path& to, double t) {
    if (t >= 1) return to;
    // Paths with different element counts cannot be paired, so the target appears as soon as
    // progress leaves zero. Morphing to or from an empty path therefore switches at once.
    if (from.elements().size() != to.elements().size() || from.isEmpty()) return t > 0 ? to : from;
    ui::Path out;
    for (std::size_t i = 0; i < to.elements().size(); ++i) {
        const auto& a = from.elements()[i];
        const auto& b = to.elements()[i];
        if (a.op != b.op) return to;
        const ui::Point p{a.p[0].x + (b.p[0].x - a.p[0].x) * t, a.p[0].y + (b.p[0].y - a.p[0].y) * t};
        switch (b.op) {
            case ui::Path::Op::Move:
                out.moveTo(p);
                break;
            case ui::Path::Op::Line:
                out.lineTo(p);
                break;
            case ui::Path::Op::Close:
                out.close();
                break;
            case ui::Path::Op::Cubic:
                return to;
        }
    }
    return out;
}

}  // namespace

ui::Path TrellidMorphLayer::presentationPath(double now) const {
    const auto a = animation(kPathKey);
    // The stored end paths belong to one animation, so another one under the same key, or none,
    // falls back to the layer's own path.
    if (!a || a != morph_.animation || a->beginTime < 0) return path();
    const double elapsed = now - a->beginTime;
    // Time is held within the run: for a duration of 0.1, an elapsed time of 0.05 gives progress
    // 0.5, halfway between the paths.
    const auto v = a->valueAt(std::clamp(elapsed, 0.0, a->duration));
    const double t = std::get_if<double>(&v) ? *std::get_if<double>(&v) : 1.0;
    return between(morph_.from, morph_.to, elapsed >= a->duration ? 1.0 : t);
}

std::optional<ui::Color> TrellidMorphLayer::presentationStrokeColor(double now) const {
    const auto a = animation(kStrokeColorKey);
    if (!a || a->beginTime < 0) return strokeColor();
    const double elapsed = now - a->beginTime;
    // Not held after its end: the layer's own colour shows again.
    if (elapsed < 0 || elapsed >= a->totalDuration()) return strokeColor();
    const auto v = a->valueAt(elapsed);
    if (const auto* c = std::get_if<ui::Color>(&v)) return *c;
    return strokeColor();
}

void TrellidMorphLayer::morphPath(ui::Path to, double duration) {
    const double now = ui::animationTimeNow();
    // Must be read before the old animation is removed, or the morph would start from the layer's
    // own path.
    ui::Path from = presentationPath(now);
    removeAnimation(kPathKey);
    auto a = std::make_shared<ui::Animation>();
    a->keyPath = kPathKey;
    a->values = {0.0, 1.0};  // progress from `from` to `to`, linear
    a->duration = duration;
    // The target is not written to the layer's own path, so the finished animation has to stay for
    // the outline to remain visible.
    a->removedOnCompletion = false;
    morph_ = {a, std::move(from), std::move(to)};
    addAnimation(kPathKey, a);
}

void TrellidMorphLayer::flashStrokeColor(const ui::Color& to, double duration, double repeatCount) {
    // Taken before the removal for the same reason as in morphPath; a layer without a stroke
    // colour starts from clear.
    const auto from = presentationStrokeColor(ui::animationTimeNow()).value_or(ui::Color::clearColor());
    removeAnimation(kStrokeColorKey);
    auto a = std::make_shared<ui::Animation>();
    a->keyPath = kStrokeColorKey;
    a->values = {from, to};
    a->duration = duration;
    a->repeatCount = repeatCount;
    a->removedOnCompletion = false;
    addAnimation(kStrokeColorKey, a);
}

void TrellidMorphLayer::drawInContext(ui::GraphicsContext& ctx) const {
    // One clock reading serves both path and colour, so they belong to the same moment.
    const double now = ui::animationTimeNow();
    const ui::Path p = presentationPath(now);
    if (p.isEmpty()) return;
    if (fillColor()) ctx.fillPath(p, *fillColor());
    if (const auto c = presentationStrokeColor(now); c && lineWidth() > 0) ctx.strokePath(p, *c, lineWidth());
}

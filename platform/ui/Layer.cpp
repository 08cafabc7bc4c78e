/*
 * Keeps the layer tree, computes its geometry and applies recorded animations to the model values.
 * Parents own their sublayers through shared pointers, while superlayer_ is a raw back pointer
 * that insertion, removal and the destructor keep in step. Animations sit in a map by key and
 * never change the model: presentation() works out the values for a given time on a copy. A
 * completion is taken out of its animation before it is called, so it runs at most once, with true
 * for a finished animation and false for one removed, replaced or destroyed with its layer.
 */
#include "platform/ui/Layer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/ui/Animation.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/View.h"

namespace ui {

Layer::Layer() = default;

// Sublayers may outlive this layer through other references, so their raw back pointers are
// cleared. Animations still pending report false.
Layer::~Layer() {
    for (auto& l : sublayers_) l->superlayer_ = nullptr;
    for (auto& [key, a] : animations_)
        if (a && a->completion) std::exchange(a->completion, nullptr)(false);
}

// Without a transform the frame follows from position, which is the centre, and the bounds size.
// With one it is a bounding box: bounds of 100 x 50 at position (50, 50), turned a quarter, read
// as x 25, y 0, width 50, height 100.
Rect Layer::frame() const {
    const Rect local{position_.x - bounds_.width() / 2, position_.y - bounds_.height() / 2, bounds_.width(),
                     bounds_.height()};
    if (transform_.isIdentity()) return local;
    // The box around the transformed rectangle, as a transformed frame reads.
    const AffineTransform t = transformToSuperlayer();
    const Point corners[4] = {t.apply({bounds_.minX(), bounds_.minY()}), t.apply({bounds_.maxX(), bounds_.minY()}),
                              t.apply({bounds_.maxX(), bounds_.maxY()}), t.apply({bounds_.minX(), bounds_.maxY()})};
    double x0 = corners[0].x, x1 = x0, y0 = corners[0].y, y1 = y0;
    for (const Point& p : corners)
        x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Leaves the bounds origin alone, so a scroll offset survives. The transform is not taken into
// account, so frame() gives back the same rectangle only while the transform is the identity.
void Layer::setFrame(const Rect& f) {
    bounds_.size = f.size;
    position_ = {f.midX(), f.midY()};
}

void Layer::setBounds(const Rect& b) { bounds_ = b; }

// With bounds at origin (0, 20), size 100 x 100 and position (50, 50), the point (0, 20) becomes
// (-50, -50) and then (0, 0): content scrolled by 20 appears at the top.
AffineTransform Layer::transformToSuperlayer() const {
    // bounds -> centred -> transform -> position in the superlayer
    return AffineTransform::translation(-bounds_.midX(), -bounds_.midY())
        .concat(transform_)
        .concat(AffineTransform::translation(position_.x, position_.y));
}

AffineTransform Layer::transformToRoot() const {
    AffineTransform t;
    // Goes from the inside out, as concat applies the left transform first. The root's own
    // transform is left out, so for the root itself the result is the identity.
    for (const Layer* l = this; l && l->superlayer_; l = l->superlayer_) t = t.concat(l->transformToSuperlayer());
    return t;
}

// Takes bounds and contents as arguments, so it also works for values other than the model's. A
// null or empty image yields the whole bounds, which also keeps the divisions below from dividing
// by zero.
Rect Layer::contentsRectFor(const Rect& b, const Image& contents) const {
    if (contents.isNull()) return b;
    const Size s = contents.size();
    if (s.isEmpty()) return b;
    switch (contentsGravity_) {
        case ContentsGravity::Resize:
            return b;
        case ContentsGravity::ResizeAspect:
        case ContentsGravity::ResizeAspectFill: {
            const double sx = b.width() / s.width, sy = b.height() / s.height;
            // The smaller factor fits, the larger fills. An image of 200 x 100 in bounds of 100 x
            // 100 has factors 0.5 and 1: fitted it is 100 x 50 with 25 free above and below,
            // filled it is 200 x 100 and sticks out 50 on each side.
            const double k = contentsGravity_ == ContentsGravity::ResizeAspect ? std::min(sx, sy) : std::max(sx, sy);
            const double w = s.width * k, h = s.height * k;
            return {b.midX() - w / 2, b.midY() - h / 2, w, h};
        }
        default:
            break;
    }
    // The other gravities keep the image's size in points. It starts centred, and the switch below
    // moves only the axes that the gravity names.
    double x = b.midX() - s.width / 2, y = b.midY() - s.height / 2;
    switch (contentsGravity_) {
        case ContentsGravity::Top:
            y = b.minY();
            break;
        case ContentsGravity::Bottom:
            y = b.maxY() - s.height;
            break;
        case ContentsGravity::Left:
            x = b.minX();
            break;
        case ContentsGravity::Right:
            x = b.maxX() - s.width;
            break;
        case ContentsGravity::TopLeft:
            x = b.minX(), y = b.minY();
            break;
        case ContentsGravity::TopRight:
            x = b.maxX() - s.width, y = b.minY();
            break;
        case ContentsGravity::BottomLeft:
            x = b.minX(), y = b.maxY() - s.height;
            break;
        case ContentsGravity::BottomRight:
            x = b.maxX() - s.width, y = b.maxY() - s.height;
            break;
        default:
            break;
    }
    return {x, y, s.width, s.height};
}

// Returns the number of sublayers when the layer is not among them, which as an insertion index
// means the end.
size_t Layer::indexOf(const Layer* layer) const {
    for (size_t i = 0; i < sublayers_.size(); ++i)
        if (sublayers_[i].get() == layer) return i;
    return sublayers_.size();
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) { insertSublayer(std::move(layer), sublayers_.size()); }

void Layer::insertSublayer(std::shared_ptr<Layer> layer, size_t index) {
    if (!layer || layer.get() == this) return;
    // Leaving the old parent first keeps a layer in one place in the tree. If that parent is this
    // layer the list gets shorter, so the index is clamped afterwards: re-adding the first of
    // three passes 3, which becomes 2, the new end.
    layer->removeFromSuperlayer();
    index = std::min(index, sublayers_.size());
    layer->superlayer_ = this;
    sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), std::move(layer));
}

void Layer::insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling) {
    const size_t i = indexOf(sibling);
    insertSublayer(std::move(layer), i);
}

void Layer::insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling) {
    // Removing the layer first may shift the sibling's index.
    if (layer) layer->removeFromSuperlayer();
    const size_t i = indexOf(sibling);
    // An unknown sibling puts the layer on top of the others.
    insertSublayer(std::move(layer), i < sublayers_.size() ? i + 1 : i);
}

void Layer::removeFromSuperlayer() {
    Layer* parent = superlayer_;
    if (!parent) return;
    auto keep = shared_from_this();  // the parent may hold the last reference
    auto& subs = parent->sublayers_;
    subs.erase(std::remove_if(subs.begin(), subs.end(), [this](const auto& l) { return l.get() == this; }), subs.end());
    superlayer_ = nullptr;
}

Layer* Layer::findByName(const std::string& name) {
    if (name_ == name) return this;
    for (auto& l : sublayers_)
        if (Layer* found = l->findByName(name)) return found;
    return nullptr;
}

void Layer::addAnimation(const std::string& key, std::shared_ptr<Animation> animation) {
    if (!animation) return;
    // A negative beginTime means not started yet; the animation then starts now.
    if (animation->beginTime < 0) animation->beginTime = animationTimeNow();
    // A finite animation ends by itself: its completion follows on the main queue.
    if (std::isfinite(animation->totalDuration())) {
        // Weak references, so that a waiting callback keeps neither the layer nor the animation
        // alive.
        std::weak_ptr<Layer> self = weak_from_this();
        std::weak_ptr<Animation> which = animation;
        const double remaining = animation->beginTime + animation->totalDuration() - animationTimeNow();
        scheduleAfterAnimation(remaining, [self, which, key] {
            auto layer = self.lock();
            auto a = which.lock();
            if (!layer || !a) return;
            // The key may hold another animation by now, or none; whoever took this one away has
            // already dealt with its completion.
            if (layer->animation(key) != a) return;
            // The local pointer keeps the animation alive past the erase, so its completion can
            // still run. If it is not removed, presentation() goes on applying it.
            if (a->removedOnCompletion) layer->animations_.erase(key);
            if (a->completion) std::exchange(a->completion, nullptr)(true);
        });
    }
    auto& slot = animations_[key];
    // Adding the same animation object again is no replacement, so its completion stays in place.
    if (slot && slot != animation && slot->completion) std::exchange(slot->completion, nullptr)(false);
    slot = std::move(animation);
}

void Layer::removeAnimation(const std::string& key) {
    auto it = animations_.find(key);
    if (it == animations_.end()) return;
    auto a = std::move(it->second);
    // Erased before the completion runs, so the callback finds the key free and may add a new
    // animation under it.
    animations_.erase(it);
    if (a && a->completion) std::exchange(a->completion, nullptr)(false);
}

void Layer::removeAllAnimations() {
    // The map is emptied before any callback runs, so animations added by a completion are kept.
    auto all = std::move(animations_);
    animations_.clear();
    for (auto& [key, a] : all)
        if (a && a->completion) std::exchange(a->completion, nullptr)(false);
}

void Layer::finishAnimation(const std::string& key) {
    auto it = animations_.find(key);
    if (it == animations_.end()) return;
    auto a = std::move(it->second);
    animations_.erase(it);
    if (a && a->completion) std::exchange(a->completion, nullptr)(true);
}

// Animations apply in key order, as the map is sorted. Of two that set the same property the later
// key wins, while rotation, scale and translation build on the transform reached so far. A value
// whose type does not suit its key path is ignored.
Layer::Presentation Layer::presentation(double now) const {
    Presentation p{bounds_, position_, transform_, opacity_, backgroundColor_, contents_};
    for (const auto& [key, a] : animations_) {
        if (!a || a->beginTime < 0) continue;
        const double elapsed = now - a->beginTime;
        // During the delay the model value shows.
        if (elapsed < a->beginDelay) continue;
        // A finished animation that stays shows its last value.
        const AnimationValue v = a->valueAt(elapsed);
        const std::string& k = a->keyPath;
        if (k == "opacity") {
            if (auto* d = std::get_if<double>(&v)) p.opacity = *d;
        } else if (k == "position") {
            if (auto* pt = std::get_if<Point>(&v)) p.position = *pt;
        } else if (k == "position.y") {
            if (auto* d = std::get_if<double>(&v)) p.position.y = *d;
        } else if (k == "position.x") {
            if (auto* d = std::get_if<double>(&v)) p.position.x = *d;
        } else if (k == "bounds") {
            if (auto* r = std::get_if<Rect>(&v)) p.bounds = *r;
        } else if (k == "transform") {
            if (auto* t = std::get_if<AffineTransform>(&v)) p.transform = *t;
        } else if (k == "transform.rotation.z" || k == "transform.rotation") {
            // Put before the existing transform, so the layer turns about its own centre and is
            // then moved or scaled by the rest. Scale below works the same way.
            if (auto* d = std::get_if<double>(&v)) p.transform = AffineTransform::rotation(*d).concat(p.transform);
        } else if (k == "transform.scale") {
            if (auto* d = std::get_if<double>(&v)) p.transform = AffineTransform::scale(*d, *d).concat(p.transform);
        } else if (k == "transform.translation.y") {
            if (auto* d = std::get_if<double>(&v))
                p.transform = p.transform.concat(AffineTransform::translation(0, *d));
        } else if (k == "backgroundColor") {
            if (auto* c = std::get_if<Color>(&v)) p.backgroundColor = *c;
        } else if (k == "contents") {
            if (auto* img = std::get_if<Image>(&v)) p.contents = *img;
        }
    }
    return p;
}

std::shared_ptr<Animation> Layer::animation(const std::string& key) const {
    auto it = animations_.find(key);
    return it == animations_.end() ? nullptr : it->second;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (const auto& [k, a] : animations_) keys.push_back(k);
    return keys;
}

void Layer::drawInContext(GraphicsContext& ctx) const {
    if (owner_) owner_->draw(ctx, bounds_);
}

void ShapeLayer::drawInContext(GraphicsContext& ctx) const {
    if (path_.isEmpty()) return;
    // The fill goes first, so the stroke's inner half stays visible on top of it.
    if (fillColor_) ctx.fillPath(path_, *fillColor_);
    if (strokeColor_ && lineWidth_ > 0) ctx.strokePath(path_, *strokeColor_, lineWidth_);
}

}  // namespace ui

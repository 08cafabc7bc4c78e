#pragma once
// A node of the retained layer tree: geometry, appearance, contents and sublayers. Drawn by
// Renderer. Main thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/Path.h"

namespace ui {

class GraphicsContext;
class View;
struct Animation;

enum class ContentsGravity {
    Resize,
    ResizeAspect,
    ResizeAspectFill,
    Center,
    Top,
    Bottom,
    Left,
    Right,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight
};

class Layer : public std::enable_shared_from_this<Layer> {
public:
    enum class Kind { Plain, Shape, Gradient };

    Layer();
    virtual ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    virtual Kind kind() const { return Kind::Plain; }

    // Geometry: the frame lies in the superlayer's bounds coordinates; the transform turns the
    // layer about its centre; bounds.origin shifts what the sublayers show (scrolling).
    Rect frame() const;
    void setFrame(const Rect& frame);
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& bounds);
    Point position() const { return position_; }
    void setPosition(Point p) { position_ = p; }
    AffineTransform transform() const { return transform_; }
    void setTransform(const AffineTransform& t) { transform_ = t; }
    // Maps this layer's bounds coordinates to its superlayer's.
    AffineTransform transformToSuperlayer() const;
    // Maps this layer's bounds coordinates to the root layer's.
    AffineTransform transformToRoot() const;

    double opacity() const { return opacity_; }
    void setOpacity(double o) { opacity_ = o; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool h) { hidden_ = h; }
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m) { masksToBounds_ = m; }
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<Color> c) { backgroundColor_ = std::move(c); }
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r) { cornerRadius_ = r; }
    unsigned maskedCorners() const { return maskedCorners_; }
    void setMaskedCorners(unsigned corners) { maskedCorners_ = corners; }
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w) { borderWidth_ = w; }
    const Color& borderColor() const { return borderColor_; }
    void setBorderColor(const Color& c) { borderColor_ = c; }

    // Only the alpha of the mask's drawing counts; the mask's frame is in this layer's bounds.
    const std::shared_ptr<Layer>& mask() const { return mask_; }
    void setMask(std::shared_ptr<Layer> mask) { mask_ = std::move(mask); }

    const Image& contents() const { return contents_; }
    void setContents(Image image) { contents_ = std::move(image); }
    ContentsGravity contentsGravity() const { return contentsGravity_; }
    void setContentsGravity(ContentsGravity g) { contentsGravity_ = g; }
    // Where the contents are drawn inside the bounds, after gravity.
    Rect contentsRect() const { return contentsRectFor(bounds_, contents_); }
    Rect contentsRectFor(const Rect& bounds, const Image& contents) const;

    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

    // Tree.
    Layer* superlayer() const { return superlayer_; }
    const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
    void addSublayer(std::shared_ptr<Layer> layer);
    void insertSublayer(std::shared_ptr<Layer> layer, size_t index);
    void insertSublayerBelow(std::shared_ptr<Layer> layer, const Layer* sibling);
    void insertSublayerAbove(std::shared_ptr<Layer> layer, const Layer* sibling);
    void removeFromSuperlayer();
    // The first layer named so in this subtree (depth first), or none.
    Layer* findByName(const std::string& name);

    // Animations recorded on this layer, by key; an animator steps them.
    void addAnimation(const std::string& key, std::shared_ptr<Animation> animation);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    // Removes the animation and calls its completion with true.
    void finishAnimation(const std::string& key);
    std::shared_ptr<Animation> animation(const std::string& key) const;
    std::vector<std::string> animationKeys() const;

    // What is shown now: the model values with running animations applied.
    struct Presentation {
        Rect bounds;
        Point position;
        AffineTransform transform;
        double opacity = 1;
        std::optional<Color> backgroundColor;
        Image contents;
    };
    Presentation presentation(double now) const;

    // Custom drawing: the owning view's draw, if any.
    virtual void drawInContext(GraphicsContext& ctx) const;
    View* owningView() const { return owner_; }

private:
    friend class View;
    size_t indexOf(const Layer* layer) const;

    Rect bounds_;
    Point position_;
    AffineTransform transform_;
    double opacity_ = 1;
    bool hidden_ = false;
    bool masksToBounds_ = false;
    std::optional<Color> backgroundColor_;
    double cornerRadius_ = 0;
    unsigned maskedCorners_ = AllCorners;
    double borderWidth_ = 0;
    Color borderColor_ = Color::blackColor();
    std::shared_ptr<Layer> mask_;
    Image contents_;
    ContentsGravity contentsGravity_ = ContentsGravity::Resize;
    std::string name_;
    Layer* superlayer_ = nullptr;
    std::vector<std::shared_ptr<Layer>> sublayers_;
    std::map<std::string, std::shared_ptr<Animation>> animations_;
    View* owner_ = nullptr;
};

// A layer that fills and strokes a path.
class ShapeLayer : public Layer {
public:
    Kind kind() const override { return Kind::Shape; }
    const Path& path() const { return path_; }
    void setPath(Path p) { path_ = std::move(p); }
    const std::optional<Color>& fillColor() const { return fillColor_; }
    void setFillColor(std::optional<Color> c) { fillColor_ = std::move(c); }
    const std::optional<Color>& strokeColor() const { return strokeColor_; }
    void setStrokeColor(std::optional<Color> c) { strokeColor_ = std::move(c); }
    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double w) { lineWidth_ = w; }
    FillRule fillRule() const { return path_.fillRule(); }
    void setFillRule(FillRule r) { path_.setFillRule(r); }

    void drawInContext(GraphicsContext& ctx) const override;

private:
    Path path_;
    std::optional<Color> fillColor_ = Color::blackColor();
    std::optional<Color> strokeColor_;
    double lineWidth_ = 1;
};

// A linear gradient between two points in unit coordinates of the bounds.
class GradientLayer : public Layer {
public:
    Kind kind() const override { return Kind::Gradient; }
    std::vector<Color> colors;
    std::vector<double> locations;  // empty: evenly spread
    Point startPoint{0.5, 0};
    Point endPoint{0.5, 1};
    void drawInContext(GraphicsContext& ctx) const override;
};

}  // namespace ui

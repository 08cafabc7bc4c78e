#pragma once
// A vector path in points, with the fill rule used when it fills or masks.
#include <vector>

#include "platform/ui/Geometry.h"

namespace ui {

enum class FillRule { NonZero, EvenOdd };

// Corners of a rectangle, combinable as flags.
enum RectCorner : unsigned { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8, AllCorners = 15 };

class Path {
public:
    enum class Op { Move, Line, Cubic, Close };
    struct Element {
        Op op;
        Point p[3];  // Move/Line: p[0]; Cubic: control 1, control 2, end
    };

    Path() = default;
    static Path rect(const Rect& r);
    static Path roundedRect(const Rect& r, double radius, unsigned corners = AllCorners);
    static Path ellipse(const Rect& r);

    Path& moveTo(Point p);
    Path& lineTo(Point p);
    Path& curveTo(Point c1, Point c2, Point end);
    // Arc about a centre from one angle to another (radians, y down, so increasing angles turn
    // clockwise on screen); joins the current point with a line first.
    Path& addArc(Point centre, double radius, double startAngle, double endAngle, bool clockwise);
    Path& close();
    Path& addRect(const Rect& r);
    Path& addPath(const Path& other);

    FillRule fillRule() const { return fillRule_; }
    Path& setFillRule(FillRule rule) {
        fillRule_ = rule;
        return *this;
    }

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    Rect boundingBox() const;
    bool contains(Point p) const;  // by the fill rule, curves flattened
    Path transformed(const AffineTransform& t) const;

private:
    std::vector<Element> elements_;
    FillRule fillRule_ = FillRule::NonZero;
    Point current_;
    bool hasCurrent_ = false;
};

}  // namespace ui

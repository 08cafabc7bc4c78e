/*
 * Builds vector paths as a list of move, line, cubic and close elements, and answers geometric
 * questions about them. Shapes and arcs are reduced to those four operations, so consumers need no
 * others. boundingBox and contains first flatten curves into short lines, while the stored
 * elements keep the exact cubics.
 */
#include "platform/ui/Path.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace ui {

Path Path::rect(const Rect& r) { return Path().addRect(r); }

Path Path::roundedRect(const Rect& r, double radius, unsigned corners) {
    // The radius is held to half the shorter side, so opposite arcs cannot overlap: a 100 by 40
    // rectangle asked for 30 gets 20.
    const double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (rad <= 0) return rect(r);
    const double pi = std::numbers::pi;
    // A corner left out of the flags gets radius 0, so its two edges meet in a sharp point and its
    // arc is skipped.
    auto radFor = [&](RectCorner c) { return (corners & c) ? rad : 0.0; };
    Path p;
    const double tl = radFor(TopLeft), tr = radFor(TopRight), br = radFor(BottomRight), bl = radFor(BottomLeft);
    p.moveTo({r.minX() + tl, r.minY()});
    p.lineTo({r.maxX() - tr, r.minY()});
    if (tr > 0) p.addArc({r.maxX() - tr, r.minY() + tr}, tr, 1.5 * pi, 2 * pi, true);
    p.lineTo({r.maxX(), r.maxY() - br});
    if (br > 0) p.addArc({r.maxX() - br, r.maxY() - br}, br, 0, 0.5 * pi, true);
    p.lineTo({r.minX() + bl, r.maxY()});
    if (bl > 0) p.addArc({r.minX() + bl, r.maxY() - bl}, bl, 0.5 * pi, pi, true);
    p.lineTo({r.minX(), r.minY() + tl});
    if (tl > 0) p.addArc({r.minX() + tl, r.minY() + tl}, tl, pi, 1.5 * pi, true);
    return p.close();
}

Path Path::ellipse(const Rect& r) {
    // The handle length for a quarter circle of radius 1, the same value addArc computes for a 90
    // degree step. Each of the four cubics covers one quarter, clockwise on screen as in addRect.
    constexpr double k = 0.5522847498;
    const double cx = r.midX(), cy = r.midY(), rx = r.width() / 2, ry = r.height() / 2;
    Path p;
    p.moveTo({cx + rx, cy});
    p.curveTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    p.curveTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    p.curveTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    p.curveTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    return p.close();
}

Path& Path::moveTo(Point p) {
    elements_.push_back({Op::Move, {p, {}, {}}});
    current_ = p;
    hasCurrent_ = true;
    return *this;
}

Path& Path::lineTo(Point p) {
    // A line with no current point only sets the start.
    if (!hasCurrent_) return moveTo(p);
    elements_.push_back({Op::Line, {p, {}, {}}});
    current_ = p;
    return *this;
}

Path& Path::curveTo(Point c1, Point c2, Point end) {
    // Without a current point the curve starts at its own first control point.
    if (!hasCurrent_) moveTo(c1);
    elements_.push_back({Op::Cubic, {c1, c2, end}});
    current_ = end;
    return *this;
}

Path& Path::addArc(Point c, double radius, double a0, double a1, bool clockwise) {
    const double twoPi = 2 * std::numbers::pi;
    double sweep = a1 - a0;
    // Whole turns are added until the sweep has the requested sign. Counterclockwise from 0 to
    // pi/2 becomes pi/2 - 2pi = -1.5pi, the long way round.
    if (clockwise) {
        while (sweep < 0) sweep += twoPi;
    } else {
        while (sweep > 0) sweep -= twoPi;
    }
    const Point start{c.x + radius * std::cos(a0), c.y + radius * std::sin(a0)};
    hasCurrent_ ? lineTo(start) : moveTo(start);
    // One cubic per quarter turn at most, since a single cubic fits a larger angle poorly; a full
    // circle takes four. A zero sweep still gets one segment, which avoids dividing by zero.
    const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2))));
    const double step = sweep / segments;
    // Handle length as a fraction of the radius, about 0.5523 for a quarter turn. It turns
    // negative with a negative step, which points the handles the right way for counterclockwise
    // arcs.
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = a0;
    for (int i = 0; i < segments; ++i) {
        const double b = a + step;
        const Point p0{c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
        const Point p3{c.x + radius * std::cos(b), c.y + radius * std::sin(b)};
        const Point c1{p0.x - k * radius * std::sin(a), p0.y + k * radius * std::cos(a)};
        const Point c2{p3.x + k * radius * std::sin(b), p3.y - k * radius * std::cos(b)};
        curveTo(c1, c2, p3);
        a = b;
    }
    return *this;
}

Path& Path::close() {
    // An empty path stays empty, so isEmpty() still holds after closing.
    if (!elements_.empty()) elements_.push_back({Op::Close, {}});
    return *this;
}

Path& Path::addRect(const Rect& r) {
    moveTo(r.origin);
    lineTo({r.maxX(), r.minY()});
    lineTo({r.maxX(), r.maxY()});
    lineTo({r.minX(), r.maxY()});
    return close();
}

// Only the elements are taken over; this path keeps its own fill rule.
Path& Path::addPath(const Path& other) {
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
    current_ = other.current_;
    hasCurrent_ = other.hasCurrent_ || hasCurrent_;
    return *this;
}

namespace {
// The path as closed polygons, curves cut into short lines.
std::vector<std::vector<Point>> flatten(const std::vector<Path::Element>& elements) {
    std::vector<std::vector<Point>> polys;
    for (const auto& e : elements) {
        switch (e.op) {
            case Path::Op::Move:
                polys.push_back({e.p[0]});
                break;
            case Path::Op::Line:
                if (polys.empty()) polys.emplace_back();
                polys.back().push_back(e.p[0]);
                break;
            case Path::Op::Cubic: {
                if (polys.empty()) polys.push_back({e.p[0]});
                // The curve starts at the last point of the current polygon, which is already
                // stored, so sampling begins at i = 1 and ends exactly on the end point at i = 16.
                const Point p0 = polys.back().back();
                for (int i = 1; i <= 16; ++i) {
                    const double t = i / 16.0, u = 1 - t;
                    polys.back().push_back(
                        {u * u * u * p0.x + 3 * u * u * t * e.p[0].x + 3 * u * t * t * e.p[1].x + t * t * t * e.p[2].x,
                         u * u * u * p0.y + 3 * u * u * t * e.p[0].y + 3 * u * t * t * e.p[1].y +
                             t * t * t * e.p[2].y});
                }
                break;
            }
            // Nothing to add: contains() joins the last point to the first anyway.
            case Path::Op::Close:
                break;
        }
    }
    return polys;
}
}  // namespace

Rect Path::boundingBox() const {
    const auto polys = flatten(elements_);
    // Measures the sampled points, not the control points, so a curve's handles do not widen the
    // box.
    double x0 = std::numeric_limits<double>::max(), y0 = x0, x1 = -x0, y1 = -x0;
    bool any = false;
    for (const auto& poly : polys)
        for (const Point& p : poly) {
            x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
            any = true;
        }
    return any ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

// Casts a ray to the right and counts the edges it crosses, with direction for the winding number.
// In an ellipse inside a rectangle, both drawn clockwise, the winding is 2 and the crossings are
// 2: inside by NonZero, outside by EvenOdd.
bool Path::contains(Point pt) const {
    int winding = 0, crossings = 0;
    for (const auto& poly : flatten(elements_)) {
        for (size_t i = 0; i < poly.size(); ++i) {
            const Point a = poly[i], b = poly[(i + 1) % poly.size()];
            // The half-open test counts a vertex shared by two edges once and skips horizontal
            // edges, so the division below never meets zero. In a square from 0 to 10, (0,0) is
            // inside and (10,10) outside.
            if ((a.y <= pt.y) != (b.y <= pt.y)) {
                const double x = a.x + (pt.y - a.y) / (b.y - a.y) * (b.x - a.x);
                if (x > pt.x) {
                    ++crossings;
                    winding += b.y > a.y ? 1 : -1;
                }
            }
        }
    }
    return fillRule_ == FillRule::EvenOdd ? (crossings % 2) == 1 : winding != 0;
}

Path Path::transformed(const AffineTransform& t) const {
    // Copying first carries the fill rule along.
    Path out = *this;
    for (auto& e : out.elements_)
        for (auto& p : e.p) p = t.apply(p);
    out.current_ = t.apply(current_);
    return out;
}

}  // namespace ui

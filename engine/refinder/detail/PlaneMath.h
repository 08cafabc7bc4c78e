#pragma once
// Plane geometry of the evidence measurements: points as vectors, quadrangles' orientation and
// convexity, side normals, total-least-squares lines, convex hulls and the corner order the
// selection uses.

#include "engine/geometry/Geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace nq::refinder::plane {

using P = nq::pnt2<double>;

inline P Add(P a, P b) { return {a.x + b.x, a.y + b.y}; }
inline P Sub(P a, P b) { return {a.x - b.x, a.y - b.y}; }
inline P Mul(P a, double k) { return {a.x * k, a.y * k}; }
inline double Cross(P a, P b) { return a.x * b.y - a.y * b.x; }
inline double Norm(P a) { return std::hypot(a.x, a.y); }

inline double SignedArea(const nq::quad2<double>& q) {
    double s = 0;
    for (int k = 0; k < 4; ++k) s += Cross(q[k], q[(k + 1) % 4]);
    return s / 2;
}

inline bool Convex(const nq::quad2<double>& q) {
    int sign = 0;
    for (int k = 0; k < 4; ++k) {
        const double c = Cross(Sub(q[(k + 1) % 4], q[k]), Sub(q[(k + 2) % 4], q[(k + 1) % 4]));
        if (!(std::abs(c) > 1e-9)) return false;
        const int s = c > 0 ? 1 : -1;
        if (sign != 0 && s != sign) return false;
        sign = s;
    }
    return true;
}

// Unit normal of the side from a to b pointing into a quad of the given orientation (the
// sign of its signed area, y down).
inline P InwardNormal(P a, P b, double orientation) {
    const P d = Sub(b, a);
    const double n = Norm(d);
    return orientation >= 0 ? P{-d.y / n, d.x / n} : P{d.y / n, -d.x / n};
}

// n · p = c with |n| = 1, by total least squares.
struct FitLine {
    P n;
    double c = 0;
};

inline FitLine Fit(const std::vector<P>& pts) {
    double mx = 0, my = 0;
    for (const P& p : pts) mx += p.x, my += p.y;
    mx /= double(pts.size()), my /= double(pts.size());
    double sxx = 0, syy = 0, sxy = 0;
    for (const P& p : pts) {
        sxx += (p.x - mx) * (p.x - mx);
        syy += (p.y - my) * (p.y - my);
        sxy += (p.x - mx) * (p.y - my);
    }
    // The normal is perpendicular to the direction of largest spread.
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    FitLine line;
    line.n = {-std::sin(angle), std::cos(angle)};
    line.c = line.n.x * mx + line.n.y * my;
    return line;
}

inline bool Intersect(const FitLine& l1, const FitLine& l2, P& p) {
    const double d = l1.n.x * l2.n.y - l1.n.y * l2.n.x;
    if (std::abs(d) < 1e-9) return false;
    p = {(l1.c * l2.n.y - l1.n.y * l2.c) / d, (l1.n.x * l2.c - l1.c * l2.n.x) / d};
    return true;
}

// Convex hull (Andrew's monotone chain) of points sorted by x, then y; counter-clockwise on screen.
inline std::vector<P> Hull(std::vector<P> pts) {
    std::sort(pts.begin(), pts.end(), [](P a, P b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    if (pts.size() < 3) return pts;
    std::vector<P> hull(2 * pts.size());
    size_t k = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        while (k >= 2 && Cross(Sub(hull[k - 1], hull[k - 2]), Sub(pts[i], hull[k - 2])) <= 0) --k;
        hull[k++] = pts[i];
    }
    for (size_t i = pts.size() - 1, t = k + 1; i > 0; --i) {
        while (k >= t && Cross(Sub(hull[k - 1], hull[k - 2]), Sub(pts[i - 1], hull[k - 2])) <= 0) --k;
        hull[k++] = pts[i - 1];
    }
    hull.resize(k - 1);
    return hull;
}

inline double PolygonArea(const std::vector<P>& poly) {
    double s = 0;
    for (size_t k = 0; k < poly.size(); ++k) s += Cross(poly[k], poly[(k + 1) % poly.size()]);
    return std::abs(s) / 2;
}

// Corners in the selection's order: the corner nearest the top-left first, clockwise on screen.
inline nq::quad2<double> Ordered(std::array<P, 4> q) {
    double s = 0;
    for (int k = 0; k < 4; ++k) s += Cross(q[k], q[(k + 1) % 4]);
    if (s < 0) std::reverse(q.begin(), q.end());
    int first = 0;
    for (int k = 1; k < 4; ++k)
        if (q[k].x + q[k].y < q[first].x + q[first].y) first = k;
    return nq::quad2<double>(q[first], q[(first + 1) % 4], q[(first + 2) % 4], q[(first + 3) % 4]);
}

}  // namespace nq::refinder::plane

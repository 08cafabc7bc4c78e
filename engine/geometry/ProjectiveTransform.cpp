/*
 * Builds and applies 3x3 matrices, stored row by row, that map the plane with perspective. Both
 * quadrangle constructors go through Compute, which throws on degenerate input, so a transform
 * made that way has finite coefficients for a rectangle source. Points are multiplied as column
 * vectors and then divided by their third coordinate, while lines go through the inverse
 * transpose. Inverse, Normalize and Transpose change the object itself and return it, so calls can
 * be chained; work on a copy to keep the original.
 */
#include "engine/geometry/ProjectiveTransform.h"

#include <cmath>
#include <limits>
#include <stdexcept>
#include <typeinfo>

namespace nq::geo {
namespace {

constexpr double kMatrixEpsilon = 2.220446049250313e-15;  // ten times the double epsilon
constexpr double kCollinearityFactor = 1e-6;
constexpr double kVanishingW = 1e-6;

double Cross(const pnt2<double>& a, const pnt2<double>& b) { return a.x * b.y - a.y * b.x; }
double SquaredLength(const pnt2<double>& a) { return a.x * a.x + a.y * a.y; }

// Three corners count as one line when the cross product of the edges meeting there is below
// a fraction of the squared diagonal. An exactly zero cross product and non-finite corners count
// too, so coincident corners never reach the division by the cross product below.
bool HasCollinearCorners(const quad2<double>& q) {
    // Has to come first: comparisons with NaN are false, so a NaN corner would pass both tests at
    // the end.
    for (const auto& p : q.points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return true;
    const pnt2<double>&p0 = q[0], &p1 = q[1], &p2 = q[2], &p3 = q[3];
    const double crosses[4] = {std::fabs(Cross(p0 - p3, p1 - p0)), std::fabs(Cross(p1 - p0, p2 - p1)),
                               std::fabs(Cross(p2 - p1, p3 - p2)), std::fabs(Cross(p3 - p2, p0 - p3))};
    // Entry i belongs to corner i and uses the diagonal joining its two neighbours. Cross products
    // and squared lengths both grow with the square of the scale, so the verdict does not depend
    // on size: a square of side 100 has a cross product of 10000 against a bound of 0.02.
    const double bounds[4] = {
        kCollinearityFactor * SquaredLength(p3 - p1), kCollinearityFactor * SquaredLength(p2 - p0),
        kCollinearityFactor * SquaredLength(p3 - p1), kCollinearityFactor * SquaredLength(p2 - p0)};
    // The separate zero test catches four coincident corners, where the bound is 0 too and
    // "greater than" alone would be false.
    for (int i = 0; i < 4; ++i)
        if (bounds[i] > crosses[i] || crosses[i] == 0) return true;
    return false;
}

bool AllFinite(const std::array<double, 9>& m) {
    for (double v : m)
        if (!std::isfinite(v)) return false;
    return true;
}

// With column vectors the product a * b applies b first, then a.
std::array<double, 9> Multiply(const std::array<double, 9>& a, const std::array<double, 9>& b) {
    std::array<double, 9> r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
    return r;
}

}  // namespace

ProjectiveTransform::ProjectiveTransform(const quad2<double>& quad, const size2<double>& size,
                                         const size2<double>& origin)
    : ProjectiveTransform(Compute(quad, size, origin)) {}

ProjectiveTransform::ProjectiveTransform(const quad2<double>& from, const quad2<double>& to)
    : ProjectiveTransform(Compute(from, to)) {}

ProjectiveTransform& ProjectiveTransform::operator=(const ProjectiveTransform& other) {
    coeffs = other.coeffs;
    return *this;
}

ProjectiveTransform& ProjectiveTransform::operator=(const PlaneTransform& other) {
    if (&other == this) return *this;
    // The cast to a reference throws std::bad_cast when the other transform is of another kind,
    // before any coefficient is changed.
    coeffs = dynamic_cast<const ProjectiveTransform&>(other).coeffs;
    return *this;
}

pnt3<double> ProjectiveTransform::TransformPoint3d(const pnt3<double>& p) const {
    const auto& c = coeffs;
    return {c[0] * p.x + c[1] * p.y + c[2] * p.z, c[3] * p.x + c[4] * p.y + c[5] * p.z,
            c[6] * p.x + c[7] * p.y + c[8] * p.z};
}

pnt2<double> ProjectiveTransform::TransformPoint(const pnt2<double>& p) const {
    static const pnt2<double> kAtInfinity{std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::infinity()};
    const pnt3<double> h = TransformPoint3d({p.x, p.y, 1.0});
    // Near the vanishing line both coordinates become positive infinity, whatever the direction or
    // sign, so callers must expect non-finite points. The test uses the undivided third
    // coordinate, so it depends on the overall scale of the matrix.
    if (std::fabs(h.z) < kVanishingW) return kAtInfinity;
    return {h.x / h.z, h.y / h.z};
}

PL ProjectiveTransform::TransformPL(const PL& pl) const {
    if (pl.is_point) {
        const pnt3<double> r = TransformPoint3d({pl.a, pl.b, pl.c});
        return {r.x, r.y, r.z, true};
    }
    // A line l holds the points p with l·p = 0. Once points move by H, the line must move by the
    // inverse transpose of H to keep that product zero. The copy is needed because Inverse and
    // Transpose work in place; an exception from Inverse passes through to the caller.
    ProjectiveTransform dual(*this);
    dual.Inverse().Transpose();
    const pnt3<double> r = dual.TransformPoint3d({pl.a, pl.b, pl.c});
    return {r.x, r.y, r.z, false};
}

ProjectiveTransform& ProjectiveTransform::Inverse() {
    const auto& c = coeffs;
    const double det =
        c[0] * (c[4] * c[8] - c[5] * c[7]) - c[1] * (c[3] * c[8] - c[5] * c[6]) + c[2] * (c[3] * c[7] - c[4] * c[6]);
    // Written as "not above" so that a NaN fails as well.
    if (!(std::fabs(det) >= kMatrixEpsilon)) throw std::runtime_error("Matrix is not invertible");
    // The transposed cofactors over the determinant. They go into a separate array because c
    // refers to coeffs, and coeffs is replaced only after the last check, so a throw leaves the
    // transform unchanged.
    std::array<double, 9> inv{
        (c[4] * c[8] - c[5] * c[7]) / det, (c[2] * c[7] - c[1] * c[8]) / det, (c[1] * c[5] - c[2] * c[4]) / det,
        (c[5] * c[6] - c[3] * c[8]) / det, (c[0] * c[8] - c[2] * c[6]) / det, (c[2] * c[3] - c[0] * c[5]) / det,
        (c[3] * c[7] - c[4] * c[6]) / det, (c[1] * c[6] - c[0] * c[7]) / det, (c[0] * c[4] - c[1] * c[3]) / det};
    // Scaling all nine entries does not change the mapping, so the result is brought to a last
    // entry of 1. This also refuses invertible matrices whose inverse has 0 there, such as the one
    // that swaps x and the third coordinate (determinant -1).
    const double v = inv[8];
    if (!(std::fabs(v) >= kMatrixEpsilon)) throw std::runtime_error("Division by zero");
    for (double& e : inv) e /= v;
    coeffs = inv;
    return *this;
}

ProjectiveTransform& ProjectiveTransform::Normalize() {
    const double v = coeffs[8];
    if (!(std::fabs(v) >= kMatrixEpsilon)) throw std::runtime_error("Division by zero");
    for (double& e : coeffs) e /= v;
    return *this;
}

ProjectiveTransform& ProjectiveTransform::Transpose() {
    std::swap(coeffs[1], coeffs[3]);
    std::swap(coeffs[2], coeffs[6]);
    std::swap(coeffs[5], coeffs[7]);
    return *this;
}

// Looks at the corners only and ignores size and origin; Compute still throws for a zero width or
// height.
bool ProjectiveTransform::CanCompute(const quad2<double>& quad, const size2<double>&, const size2<double>&) {
    return !HasCollinearCorners(quad);
}

ProjectiveTransform ProjectiveTransform::Compute(const quad2<double>& quad, const size2<double>& size,
                                                 const size2<double>& origin) {
    if (HasCollinearCorners(quad)) throw std::runtime_error("3 points lie on one line");
    const double w = size.width, h = size.height;
    if (!std::isfinite(w) || !std::isfinite(h) || w == 0 || h == 0 || !std::isfinite(origin.width) ||
        !std::isfinite(origin.height))
        throw std::runtime_error("Division by zero");

    const pnt2<double>&p0 = quad[0], &p1 = quad[1], &p2 = quad[2], &p3 = quad[3];
    const pnt2<double> a = p2 - p1, b = p2 - p3, c = p2 - p0;
    // Its magnitude is the cross product at corner 2, which the collinearity check has already
    // shown to be non-zero.
    const double n = Cross(a, b);
    // s and t solve p2 - p0 = s * (p2 - p1) + t * (p2 - p3), and become the third coordinates at
    // corners 1 and 3. A parallelogram gives s = t = 1 and no perspective. For (0,0), (4,0),
    // (3,2), (1,2): n = -4, s = 1, t = 2, and the unit square's corner (1,1) maps to (6,4,2), that
    // is (3,2).
    const double s = Cross(c, b) / n;
    const double t = Cross(a, c) / n;

    // The unit square onto the quadrangle, then the rectangle onto the unit square.
    const double square[3][3] = {
        {s * p1.x - p0.x, t * p3.x - p0.x, p0.x}, {s * p1.y - p0.y, t * p3.y - p0.y, p0.y}, {s - 1, t - 1, 1}};
    ProjectiveTransform result;
    for (int i = 0; i < 3; ++i) {
        const double r0 = square[i][0], r1 = square[i][1], r2 = square[i][2];
        result.coeffs[i * 3] = r0 / w;
        result.coeffs[i * 3 + 1] = r1 / h;
        // Substitutes u = (x - origin.width) / w and v = (y - origin.height) / h, so the origin
        // lands on corner 0. With width 200 and origin.width 50, x = 150 gives u = 0.5.
        result.coeffs[i * 3 + 2] = r2 - r0 * origin.width / w - r1 * origin.height / h;
    }
    // Finite input can still overflow here, for instance huge corners over a tiny width.
    if (!AllFinite(result.coeffs)) throw std::runtime_error("Division by zero");
    return result;
}

// Goes through the unit square: the inverse of the first matrix takes `from` onto it, the second
// takes it onto `to`. The product is not rescaled, so its last coefficient need not be 1.
ProjectiveTransform ProjectiveTransform::Compute(const quad2<double>& from, const quad2<double>& to) {
    ProjectiveTransform a = Compute(from, {1, 1}, {0, 0});
    const ProjectiveTransform b = Compute(to, {1, 1}, {0, 0});
    a.Inverse();
    ProjectiveTransform result;
    result.coeffs = Multiply(b.coeffs, a.coeffs);
    return result;
}

}  // namespace nq::geo

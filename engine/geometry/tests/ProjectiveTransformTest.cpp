/*
 * Exercises the homography through known corner mappings, round trips and refusals. Four fixed
 * quadrangles, from an axis-aligned rectangle to skewed shapes, feed the mapping tests, which
 * compare with tolerances because the results carry rounding errors. Runtime errors are compared
 * by their message text, which a helper captures as a string.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "engine/geometry/ProjectiveTransform.h"

using nq::pnt2;
using nq::quad2;
using nq::rect2;
using nq::size2;
using nq::geo::PL;
using nq::geo::ProjectiveTransform;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

void ExpectNear(const pnt2<double>& actual, const pnt2<double>& expected, double tol = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tol);
    EXPECT_NEAR(actual.y, expected.y, tol);
}

// Returns the message of a std::runtime_error thrown by f, or a marker that matches no expected
// text, so one EXPECT_EQ checks both that it threw and why. Other exception types propagate and
// fail the test.
template <class F>
std::string RuntimeErrorOf(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

// The first is a plain 100 by 50 rectangle at the origin; the others are skewed, and among them
// one reaches negative coordinates and one lies far from the origin, where rounding errors grow.
const quad2<double> kQuads[] = {
    {{0, 0}, {100, 0}, {100, 50}, {0, 50}},
    {{10, 12}, {310, 30}, {290, 220}, {25, 200}},
    {{-40, 5}, {60, -20}, {80, 90}, {-10, 70}},
    {{1000.5, 800.25}, {1900, 790}, {1950, 1400}, {980, 1390}},
};

}  // namespace

TEST(ProjectiveTransform, RectangleMapsOntoQuadrangleCorners) {
    const size2<double> sizes[] = {{100, 50}, {640, 480}, {1, 1}};
    const size2<double> origins[] = {{0, 0}, {7, -3}};
    for (const auto& q : kQuads)
        for (const auto& s : sizes)
            for (const auto& o : origins) {
                const ProjectiveTransform t(q, s, o);
                const quad2<double> mapped = t.TransformRect({o.width, o.height, s.width, s.height});
                for (int i = 0; i < 4; ++i) ExpectNear(mapped[i], q[i], 1e-7);
                // An exact c22 of 1 is expected only for a rectangle at the origin; no scale is
                // assumed for a shifted one.
                if (o.width == 0 && o.height == 0) {
                    EXPECT_EQ(t.coeffs[8], 1.0);
                }
            }
}

TEST(ProjectiveTransform, QuadrangleToQuadrangleAndInverseRoundTrip) {
    for (const auto& from : kQuads)
        for (const auto& to : kQuads) {
            const ProjectiveTransform t(from, to);
            for (int i = 0; i < 4; ++i) ExpectNear(t.TransformPoint(from[i]), to[i], 1e-6);
            ProjectiveTransform back(t);
            back.Inverse();
            EXPECT_DOUBLE_EQ(back.coeffs[8], 1.0);
            // A point away from the corners tests the matrix beyond the four points it was built
            // from; for the first quadrangle it is (50, 25).
            const pnt2<double> inner{(from[0].x + from[2].x) / 2, (from[1].y + from[3].y) / 2};
            ExpectNear(back.TransformPoint(t.TransformPoint(inner)), inner, 1e-6);
        }
}

TEST(ProjectiveTransform, SameQuadrangleGivesIdentityUpToScale) {
    for (const auto& q : kQuads) {
        ProjectiveTransform t(q, q);
        // A homography is defined only up to a factor, so c22 is brought to 1 before comparing
        // with the identity.
        t.Normalize();
        const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(t.coeffs[i], identity[i], 1e-9) << i;
    }
}

TEST(ProjectiveTransform, DegenerateQuadranglesAreRefused) {
    struct Case {
        const char* name;
        quad2<double> quad;
    };
    // Each case either has three corners on one line, since two equal corners are collinear with
    // any third, or has a non-finite coordinate.
    const Case cases[] = {
        {"corners 0, 1, 2 on a line", {{0, 0}, {5, 0}, {10, 0}, {0, 10}}},
        {"equal neighbouring corners", {{0, 0}, {0, 0}, {10, 10}, {0, 10}}},
        {"all corners coincide", {{3, 3}, {3, 3}, {3, 3}, {3, 3}}},
        {"zero-size quadrangle at the origin", {}},
        {"opposite corners coincide", {{0, 0}, {10, 0}, {0, 0}, {0, 10}}},
        {"NaN corner", {{0, 0}, {10, 0}, {10, kNaN}, {0, 10}}},
        {"infinite corner", {{0, 0}, {kInf, 0}, {10, 10}, {0, 10}}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ProjectiveTransform::CanCompute(c.quad, {10, 10}, {0, 0})) << c.name;
        EXPECT_EQ(RuntimeErrorOf([&] {
                      ProjectiveTransform(c.quad, {10, 10}, {0, 0});
                  }),
                  "3 points lie on one line")
            << c.name;
        EXPECT_EQ(RuntimeErrorOf([&] { ProjectiveTransform(kQuads[1], c.quad); }), "3 points lie on one line")
            << c.name;
    }
    // A zero size with a NaN origin still passes here; the next test shows Compute refusing such
    // values.
    EXPECT_TRUE(ProjectiveTransform::CanCompute(kQuads[1], {0, 0}, {kNaN, 0}));
}

TEST(ProjectiveTransform, ZeroOrNonFiniteRectangleIsRefused) {
    const size2<double> sizes[] = {{0, 10}, {10, 0}, {kNaN, 10}, {10, kInf}};
    for (const auto& s : sizes)
        EXPECT_EQ(RuntimeErrorOf([&] { ProjectiveTransform::Compute(kQuads[1], s, {0, 0}); }), "Division by zero");
    EXPECT_EQ(RuntimeErrorOf([&] {
                  ProjectiveTransform::Compute(kQuads[1], {10, 10}, {kNaN, 0});
              }),
              "Division by zero");
}

TEST(ProjectiveTransform, MatrixFailuresLeaveTheMatrixUnchanged) {
    struct Case {
        const char* name;
        std::array<double, 9> m;
        bool normalize;
        const char* error;
    };
    // The third matrix is invertible (determinant 1), but its upper-left 2x2 block has determinant
    // 1 * 1 - 1 * 1 = 0. That value is the numerator of c22 in the inverse, so scaling c22 to 1
    // would divide by zero.
    const Case cases[] = {
        {"zero matrix", {0, 0, 0, 0, 0, 0, 0, 0, 0}, false, "Matrix is not invertible"},
        {"NaN matrix", {kNaN, 0, 0, 0, 1, 0, 0, 0, 1}, false, "Matrix is not invertible"},
        {"singular upper-left block", {1, 1, 0, 1, 1, 1, 1, 0, 1}, false, "Division by zero"},
        {"normalize with c22 = 0", {1, 0, 0, 0, 1, 0, 0, 0, 0}, true, "Division by zero"},
    };
    for (const auto& c : cases) {
        ProjectiveTransform t;
        t.coeffs = c.m;
        EXPECT_EQ(RuntimeErrorOf([&] { c.normalize ? t.Normalize() : t.Inverse(); }), c.error) << c.name;
        // NaN never compares equal to itself, so NaN entries are left out of the unchanged check.
        for (int i = 0; i < 9; ++i)
            if (!std::isnan(c.m[i])) {
                EXPECT_EQ(t.coeffs[i], c.m[i]) << c.name;
            }
    }
}

TEST(ProjectiveTransform, PointOnVanishingLineMapsToInfinity) {
    ProjectiveTransform t;
    t.coeffs = {1, 0, 0, 0, 1, 0, 1, 0, -2};  // w = x - 2
    const pnt2<double> p = t.TransformPoint({2, 5});
    EXPECT_EQ(p.x, kInf);
    EXPECT_EQ(p.y, kInf);
    // Here w = 4 - 2 = 2, so (4, 6) becomes (4 / 2, 6 / 2).
    ExpectNear(t.TransformPoint({4, 6}), {2, 3});
}

TEST(ProjectiveTransform, TransposeTwiceRestores) {
    ProjectiveTransform t(kQuads[1], kQuads[2]);
    const auto before = t.coeffs;
    t.Transpose();
    // Entries mirror across the diagonal: c01 takes the old c10, and c20 the old c02.
    EXPECT_EQ(t.coeffs[1], before[3]);
    EXPECT_EQ(t.coeffs[6], before[2]);
    t.Transpose();
    EXPECT_EQ(t.coeffs, before);
}

TEST(ProjectiveTransform, LinesMapThroughInverseTranspose) {
    const ProjectiveTransform t(kQuads[2], kQuads[3]);
    const pnt2<double> p{1, 2}, q{30, -7};
    // The line through p and q: cross product of their homogeneous forms.
    const PL line{p.y * 1 - 1 * q.y, 1 * q.x - p.x * 1, p.x * q.y - p.y * q.x, false};
    const PL mapped = t.TransformPL(line);
    EXPECT_FALSE(mapped.is_point);
    for (const auto& pt : {p, q}) {
        const pnt2<double> m = t.TransformPoint(pt);
        // Line coefficients carry an arbitrary factor; dividing by the length of the normal turns
        // the residual into a distance.
        const double scale = std::hypot(mapped.a, mapped.b);
        EXPECT_NEAR((mapped.a * m.x + mapped.b * m.y + mapped.c) / scale, 0, 1e-6);
    }
    const PL point = t.TransformPL({p.x, p.y, 1, true});
    EXPECT_TRUE(point.is_point);
    ExpectNear({point.a / point.c, point.b / point.c}, t.TransformPoint(p));
}

namespace {
struct OtherTransform : nq::geo::PlaneTransform {
    pnt2<double> TransformPoint(const pnt2<double>& p) const override { return p; }
    nq::pnt3<double> TransformPoint3d(const nq::pnt3<double>& p) const override { return p; }
    PL TransformPL(const PL& pl) const override { return pl; }
};
}  // namespace

TEST(ProjectiveTransform, AssignmentFromPlaneTransform) {
    ProjectiveTransform a(kQuads[0], kQuads[1]);
    ProjectiveTransform b;
    nq::geo::PlaneTransform& base = b;
    // Assigning through base references reaches the virtual overload, whose outcome depends on the
    // dynamic type of the source. A plain b = a would pick the other overload.
    base = static_cast<const nq::geo::PlaneTransform&>(a);
    EXPECT_EQ(b.coeffs, a.coeffs);
    EXPECT_THROW(base = OtherTransform{}, std::bad_cast);
    EXPECT_EQ(b.type(), "projective");
    EXPECT_EQ(b.nParams(), 8);
    EXPECT_EQ(RuntimeErrorOf([&] { b.TransformRect3d({}); }), "Not implemented");
}

#pragma once

#include <array>

#include "engine/geometry/PlaneTransform.h"

namespace nq::geo {

// A 3x3 homography in row-major order: (x, y) maps to
// ((c00 x + c01 y + c02) / w, (c10 x + c11 y + c12) / w) with w = c20 x + c21 y + c22.
// The image kit's projective warp takes `coeffs` as its destination-to-source matrix.
class ProjectiveTransform : public PlaneTransform {
public:
    // The identity.
    ProjectiveTransform() = default;
    // Maps the rectangle of `size` at `origin` onto `quad`: top-left to corner 0, top-right to 1,
    // bottom-right to 2, bottom-left to 3.
    ProjectiveTransform(const quad2<double>& quad, const size2<double>& size, const size2<double>& origin);
    // Maps `from` onto `to` corner by corner.
    ProjectiveTransform(const quad2<double>& from, const quad2<double>& to);
    ProjectiveTransform(const ProjectiveTransform&) = default;
    ~ProjectiveTransform() override = default;

    ProjectiveTransform& operator=(const ProjectiveTransform& other);
    // Copies another projective transform; any other kind throws std::bad_cast.
    ProjectiveTransform& operator=(const PlaneTransform& other) override;

    std::string type() const override { return "projective"; }
    int nParams() const override { return 8; }

    // (+inf, +inf) for a point on the vanishing line (|w| < 1e-6).
    pnt2<double> TransformPoint(const pnt2<double>& p) const override;
    pnt3<double> TransformPoint3d(const pnt3<double>& p) const override;
    // Points go through the matrix, lines through its inverse transposed.
    PL TransformPL(const PL& pl) const override;

    // Replaces the matrix by its inverse scaled to c22 = 1.
    ProjectiveTransform& Inverse();
    ProjectiveTransform& Normalize();
    ProjectiveTransform& Transpose();

    // Throw std::runtime_error "3 points lie on one line" for a quadrangle with three corners on
    // one line (or a non-finite corner), "Division by zero" for a zero or non-finite size.
    static ProjectiveTransform Compute(const quad2<double>& quad, const size2<double>& size,
                                       const size2<double>& origin);
    static ProjectiveTransform Compute(const quad2<double>& from, const quad2<double>& to);
    // False exactly when Compute would refuse `quad` as collinear; size and origin are not examined.
    static bool CanCompute(const quad2<double>& quad, const size2<double>& size, const size2<double>& origin);

    std::array<double, 9> coeffs{1, 0, 0, 0, 1, 0, 0, 0, 1};
};

}  // namespace nq::geo

#pragma once

#include <string>

#include "engine/geometry/Geometry.h"

namespace nq::geo {

// A homogeneous point (is_point) or line a*x + b*y + c*w = 0.
struct PL {
    double a = 0;
    double b = 0;
    double c = 0;
    bool is_point = true;
};

// A mapping of the plane. Segments, quadrangles and rectangles all go through the
// virtual point operations, so a subclass changes every form by overriding points alone.
class PlaneTransform {
public:
    virtual ~PlaneTransform() = default;
    virtual PlaneTransform& operator=(const PlaneTransform&) { return *this; }

    virtual std::string type() const { return "abstract"; }
    virtual int nParams() const { return 0; }

    virtual pnt2<double> TransformPoint(const pnt2<double>& p) const = 0;
    virtual segm2<double> TransformSegm(const segm2<double>& s) const;
    virtual quad2<double> TransformQuad(const quad2<double>& q) const;
    virtual quad2<double> TransformRect(const rect2<double>& r) const;

    virtual pnt3<double> TransformPoint3d(const pnt3<double>& p) const = 0;
    virtual segm3<double> TransformSegm3d(const segm3<double>& s) const;
    virtual quad3<double> TransformQuad3d(const quad3<double>& q) const;
    virtual quad3<double> TransformRect3d(const rect3<double>& r) const;

    virtual PL TransformPL(const PL& pl) const = 0;

protected:
    PlaneTransform() = default;
    PlaneTransform(const PlaneTransform&) = default;
};

}  // namespace nq::geo

/*
 * Maps compound shapes by sending their end points or corners through the point operations,
 * keeping their order. The result matches the true image of the shape only for mappings that keep
 * straight lines straight.
 */
#include "engine/geometry/PlaneTransform.h"

#include <stdexcept>

namespace nq::geo {

segm2<double> PlaneTransform::TransformSegm(const segm2<double>& s) const {
    return {TransformPoint(s.a), TransformPoint(s.b)};
}

quad2<double> PlaneTransform::TransformQuad(const quad2<double>& q) const {
    return {TransformPoint(q[0]), TransformPoint(q[1]), TransformPoint(q[2]), TransformPoint(q[3])};
}

// Returns a quadrangle because a perspective mapping can turn a rectangle into any convex
// four-sided shape.
quad2<double> PlaneTransform::TransformRect(const rect2<double>& r) const { return TransformQuad(quad2<double>(r)); }

segm3<double> PlaneTransform::TransformSegm3d(const segm3<double>& s) const {
    return {TransformPoint3d(s.a), TransformPoint3d(s.b)};
}

quad3<double> PlaneTransform::TransformQuad3d(const quad3<double>& q) const {
    return {TransformPoint3d(q[0]), TransformPoint3d(q[1]), TransformPoint3d(q[2]), TransformPoint3d(q[3])};
}

// Throws for every argument; a subclass that needs this form must override it.
quad3<double> PlaneTransform::TransformRect3d(const rect3<double>&) const {
    throw std::runtime_error("Not implemented");
}

}  // namespace nq::geo

#pragma once
// Conversions between the value types and their model messages, and the rectangle's JSON form.
// Callers that use the returned messages include "engine/objed/proto/objedutils.pb.h".

#include "engine/objed/Rect.h"

namespace pb::objed {
class Rect;
class Interval;
}  // namespace pb::objed

namespace nq::yajl {
class Emitter;
}

namespace objed {

// All four fields set (integers widened to double).
template <typename T>
pb::objed::Rect rectToProtobuf(const Rect<T>& rect);

// int: each field rounded half away from zero; double: copied.
template <typename T>
Rect<T> protobufToRect(const pb::objed::Rect& message);

template <typename T>
pb::objed::Interval intervalToProtobuf(const Interval<T>& interval);

// Both bounds rounded half away from zero.
template <typename T>
Interval<T> protobufToInterval(const pb::objed::Interval& message);

// One JSON object {"x", "y", "width", "height"}, as integers (int) or doubles (double); returns 0.
template <typename T>
int rectToData(nq::yajl::Emitter& emitter, const Rect<T>& rect);

}  // namespace objed

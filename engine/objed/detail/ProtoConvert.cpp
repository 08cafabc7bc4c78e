/*
 * Copies rectangles and intervals field by field between the value types and their model messages,
 * and writes rectangles as JSON. The messages hold doubles, so integers widen on the way out and
 * are rounded on the way back. The templates are defined here rather than in the header, so other
 * sources can link only the types specialised or instantiated below.
 */
#include "engine/objed/detail/ProtoConvert.h"

#include "engine/json/Emitter.h"
#include "engine/objed/proto/objedutils.pb.h"

namespace objed {

template <typename T>
pb::objed::Rect rectToProtobuf(const Rect<T>& rect) {
    pb::objed::Rect message;
    message.set_x(static_cast<double>(rect.x));
    message.set_y(static_cast<double>(rect.y));
    message.set_width(static_cast<double>(rect.width));
    message.set_height(static_cast<double>(rect.height));
    return message;
}

template <>
Rect<int> protobufToRect<int>(const pb::objed::Rect& message) {
    // Position and size are rounded separately, so the right edge can move: x 0.5 and width 1.5
    // become 1 and 2, an edge at 3 instead of 2.
    return {roundHalfAway(message.x()), roundHalfAway(message.y()), roundHalfAway(message.width()),
            roundHalfAway(message.height())};
}

template <>
Rect<double> protobufToRect<double>(const pb::objed::Rect& message) {
    return {message.x(), message.y(), message.width(), message.height()};
}

template <typename T>
pb::objed::Interval intervalToProtobuf(const Interval<T>& interval) {
    pb::objed::Interval message;
    message.set_lower(static_cast<double>(interval.lower));
    message.set_upper(static_cast<double>(interval.upper));
    return message;
}

template <>
Interval<int> protobufToInterval<int>(const pb::objed::Interval& message) {
    return {roundHalfAway(message.lower()), roundHalfAway(message.upper())};
}

template <>
int rectToData<int>(nq::yajl::Emitter& emitter, const Rect<int>& rect) {
    // The scope object lives until the return, so the four pairs are written while the map is
    // open.
    nq::yajl::Emitter::MapScope map(emitter);
    emitter.EmitValueInt("x", rect.x);
    emitter.EmitValueInt("y", rect.y);
    emitter.EmitValueInt("width", rect.width);
    emitter.EmitValueInt("height", rect.height);
    return 0;
}

template <>
int rectToData<double>(nq::yajl::Emitter& emitter, const Rect<double>& rect) {
    nq::yajl::Emitter::MapScope map(emitter);
    emitter.EmitValueDouble("x", rect.x);
    emitter.EmitValueDouble("y", rect.y);
    emitter.EmitValueDouble("width", rect.width);
    emitter.EmitValueDouble("height", rect.height);
    return 0;
}

// A new element type needs its own line here, or its callers fail to link.
template pb::objed::Rect rectToProtobuf<int>(const Rect<int>&);
template pb::objed::Rect rectToProtobuf<double>(const Rect<double>&);
template pb::objed::Interval intervalToProtobuf<int>(const Interval<int>&);

}  // namespace objed

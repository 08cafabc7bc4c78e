#pragma once
// Reading model files: the proto2 wire format through a coded stream with a nesting limit.
// Include "engine/objed/proto/detector.pb.h" to use the parsed messages.

#include <string_view>

namespace pb::objed {
class Detector;
class Classifier;
}  // namespace pb::objed

namespace objed {

// A model may nest messages at most this deep (a deeper classifier tree fails to parse).
inline constexpr int kModelNestingLimit = 64;

// Clears `out` and parses `bytes` into it. False for bytes that are not a valid encoding, data
// cut short, a message (at any depth) missing a required field, or nesting beyond the limit.
// Unknown fields and known numbers with another wire type are skipped; repeated doubles are
// accepted packed as well as unpacked.
bool parseDetectorModel(std::string_view bytes, pb::objed::Detector& out);
bool parseClassifierModel(std::string_view bytes, pb::objed::Classifier& out);

}  // namespace objed

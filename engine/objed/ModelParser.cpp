/*
 * Turns model bytes into protobuf messages, with one helper serving both root types so that they
 * share the same size and nesting limits.
 */
#include "engine/objed/ModelParser.h"

#include <climits>

#include <google/protobuf/io/coded_stream.h>

#include "engine/objed/proto/detector.pb.h"

namespace objed {
namespace {

bool parseWithLimit(std::string_view bytes, google::protobuf::MessageLite& out) {
    out.Clear();
    // The stream takes its length as an int, so a larger size would not survive the cast below.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return false;
    google::protobuf::io::CodedInputStream input(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                 static_cast<int>(bytes.size()));
    // Has to be set before parsing starts.
    input.SetRecursionLimit(kModelNestingLimit);
    return out.ParseFromCodedStream(&input);
}

}  // namespace

bool parseDetectorModel(std::string_view bytes, pb::objed::Detector& out) { return parseWithLimit(bytes, out); }

bool parseClassifierModel(std::string_view bytes, pb::objed::Classifier& out) { return parseWithLimit(bytes, out); }

}  // namespace objed

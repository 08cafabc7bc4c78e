#pragma once
// The object detector as the engine sees it: built from a model file, it finds the trained
// object in an image and returns clusters of window hits.

#include <iosfwd>
#include <string>

#include "engine/objed/Cluster.h"

struct MinImg;
namespace pb::objed {
class Detector;
}
namespace nq::yajl {
class Emitter;
}
namespace nq::utils {
class FilePath;
}

namespace objed {

class ImagePool;

class Detector {
public:
    virtual ~Detector();

    // Rectangles in pixels of `image`; `parallel` lets the kind spread its scales over workers.
    virtual DetectionList detect(const MinImg* image, bool parallel) = 0;
    virtual std::string type() const = 0;
    // Same settings and cloned classifiers, owned by the caller.
    virtual Detector* clone() const = 0;
    // Uses `pool` (the caller keeps owning it); a pool owned before is destroyed.
    virtual void setImagePool(ImagePool* pool) = 0;
    // Creates and owns a fresh pool; a pool owned before is destroyed.
    virtual void resetImagePool() = 0;
    virtual int serialize(std::ostream& stream) const = 0;
    virtual int serialize(nq::yajl::Emitter& emitter) const = 0;
    virtual pb::objed::Detector serializeToProtobuf() const = 0;
    // Whether detect scans a grey copy of a colour image of 8-bit channels (ReduceImageChannels,
    // COOP_AVE): that grey image then gives the same detections.
    virtual bool scansGrey() const { return false; }

    // Builds the kind the message's type names, or null (unknown type, or a model whose scan
    // would never end). `directory` resolves a multi detector's detectorFiles.
    static Detector* createFromProtobuf(const pb::objed::Detector& message, const std::string& directory);
    // Reads a model file with plain file input ("directory/fileName", '\' read as '/'); null when
    // it cannot be read or parsed, or when it is already being loaded (a cycle of detectorFiles)
    // or nested more than kMaxFileNesting deep.
    static Detector* createFromProtobuf(const std::string& fileName, const std::string& directory);
    // Reads a model file through the path's loader (folder, rooted folder or ZIP archive).
    static Detector* createFromProtobuf(const nq::utils::FilePath& path);
    // Deletes a detector of one of the four kinds and nulls the pointer; null is left alone.
    static void destroy(Detector*& detector);

    static constexpr int kMaxFileNesting = 16;
};

// serialize(std::ostream&) of every kind: a beautified emitter flushing every token.
int serializeDetectorToStream(const Detector& detector, std::ostream& stream);

}  // namespace objed

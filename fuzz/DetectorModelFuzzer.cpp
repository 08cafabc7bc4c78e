// Detector models from bytes: whatever parses and builds scans a small frame, clones and exports
// without reading outside its images, within bounded time and memory.
#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "engine/objed/Detector.h"
#include "engine/objed/ModelParser.h"
#include "engine/objed/proto/detector.pb.h"
#include "platform/minimg/MinImg.h"

namespace {

struct Frame {
    MinImg img{};
    Frame() {
        NewMinImagePrototype(&img, 48, 36, 1, TYP_UINT8, true);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                img.data[y * img.stride + x] = static_cast<std::uint8_t>((x / 8 + y / 6) % 2 ? 230 : 20);
    }
    ~Frame() { FreeMinImage(&img); }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    google::protobuf::SetLogHandler(nullptr);  // refused messages are expected, not news
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Frame frame;
    pb::objed::Detector message;
    if (!objed::parseDetectorModel(std::string_view(reinterpret_cast<const char*>(data), size), message)) return 0;
    objed::Detector* detector = objed::Detector::createFromProtobuf(message, "");
    if (!detector) return 0;
    try {
        (void)detector->detect(&frame.img, false);
        objed::Detector* copy = detector->clone();
        if (copy) (void)copy->detect(&frame.img, true);
        objed::Detector::destroy(copy);
        std::ostringstream json;
        (void)detector->serialize(json);
        (void)detector->serializeToProtobuf().SerializeAsString();
    } catch (const std::runtime_error&) {
        // a kit call refused the frame at a scale the model asked for
    }
    objed::Detector::destroy(detector);
    return 0;
}

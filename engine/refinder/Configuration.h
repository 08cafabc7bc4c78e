#pragma once
// Settings of the quadrangle finder, read from its own JSON file. Fields are named by
// their JSON keys.

#include "engine/geometry/Geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nq::utils {
class FilePath;
}
namespace nq::yajl {
class Node;
}

namespace nq::refinder {

using MinRect2d = nq::rect2<double>;

// The edge filter's thresholds and the number of lines sought.
struct LineFinderSettings {
    uint8_t gradient_threshold = 10;  // row differences above it become edge peaks
    bool use_components = true;       // keep only long edge chains
    int32_t lines_count = 2;          // lines sought per orientation or per side
};

struct SelectorSettings {
    bool predefined_orientation = false;          // false: the measured side ratio is folded to 1 or more
    double focal_length = 0.9;                    // multiple of the image diagonal
    double corner_threshold = 0;                  // read and kept; unused by the finder
    double ratio_threshold = 0.1;                 // distance to the nearest expected ratio left unpunished
    double angle_threshold = 0;                   // read and kept; unused by the finder
    double perspective_cosangle_delta = -1;       // corner-angle check limit; checked only when above 0
    std::vector<nq::size2<int>> expected_sizes_;  // "expected_size": document sizes whose ratios are expected

    const std::vector<nq::size2<int>>& expected_sizes() const { return expected_sizes_; }
};

class Configuration {
public:
    // Reads the keys found in the JSON text into the record: 0, or -1 when a value is out
    // of range or a key is missing or of the wrong kind (the latter also written to
    // standard error). Text that is not JSON throws the parser's std::invalid_argument.
    int ReadFromString(const std::string& text);
    // ReadFromString of the file's text; the loader's errors pass through.
    int ReadFromFile(const nq::utils::FilePath& path);

    const LineFinderSettings& line_finder() const { return line_detection; }

    int64_t variants_per_result = 0;
    uint16_t scaled_image_width = 320;
    LineFinderSettings line_detection;
    SelectorSettings selector;
    std::vector<std::vector<MinRect2d>> forms;  // each form's first four pins: the corners TL, TR, BR, BL
    bool multithreading_enabled = true;
};

// Elements 0..3 of an array node as x, y, width, height.
MinRect2d PinFromNode(const nq::yajl::Node& node);
// The pins of a form object's "pins" array.
std::vector<MinRect2d> FormFromNode(const nq::yajl::Node& node);

}  // namespace nq::refinder

// objed-from-cascade CASCADE.xml MODEL [DEVIATION]: writes a "simpleDetector" model translated
// from a boosted Haar cascade in OpenCV's XML format (scales 1 to 20 by 1.1, a 2-pixel grid, all
// threads). Exit status: 0 written, 1 usage, 2 refused cascade, 3 unwritable model.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tools/objed-cascade/CascadeConverter.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: objed-from-cascade CASCADE.xml MODEL [DEVIATION]\n");
        return 1;
    }
    objedcascade::ConversionOptions options;
    if (argc == 4) {
        char* end = nullptr;
        options.referenceDeviation = std::strtod(argv[3], &end);
        if (*end != '\0' || !(options.referenceDeviation > 0)) {
            std::fprintf(stderr, "DEVIATION must be a positive number\n");
            return 1;
        }
    }
    const objedcascade::Conversion c = objedcascade::convertCascade(argv[1], options);
    if (!c.ok) {
        std::fprintf(stderr, "%s\n", c.error.c_str());
        return 2;
    }
    const int window = std::min(c.width, c.height);
    const pb::objed::Detector model = objedcascade::simpleDetectorModel(c.classifier, 1.1, 2, 20 * window, -1);
    std::string bytes;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    if (!model.SerializeToString(&bytes) || !out || !out.write(bytes.data(), std::streamsize(bytes.size())).flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 3;
    }
    std::printf("%d stages, %d two- and %d three-rectangle stumps, %d dropped\n", c.stages, c.twoRectStumps,
                c.threeRectStumps, c.dropped);
    return 0;
}

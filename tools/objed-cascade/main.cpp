// objed-from-cascade CASCADE.xml MODEL [DEVIATION]: writes a "simpleDetector" model translated
// from a boosted Haar cascade in OpenCV's XML format (scales 1 to 20 by 1.1, a 2-pixel grid, all
// threads). Exit status: 0 written, 2 usage, 3 refused cascade, 4 unwritable model.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "tools/objed-cascade/CascadeConverter.h"

// Takes one pass from command line to model file: arguments are checked first, then the cascade is
// converted, wrapped in a detector, serialised and written. Each step returns its own exit status
// on failure, and the output file is opened only after the conversion succeeds, so a refused
// cascade leaves an existing model untouched.
int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: objed-from-cascade CASCADE.xml MODEL [DEVIATION]\n"
        "Translates an OpenCV Haar cascade (XML) into a simple-detector model file; DEVIATION (a positive\n"
        "number) fixes the thresholds at that window deviation instead of normalising by each window's.\n"
        "Exit status: 0 written, 2 bad arguments, 3 refused cascade, 4 unwritable model.\n";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // A lone "-" passes as a file name. A negative DEVIATION such as -5 ends here as an
        // unknown option, before the number is parsed.
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "objed-from-cascade: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (argc < 3 || argc > 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    objedcascade::ConversionOptions options;
    if (argc == 4) {
        char* end = nullptr;
        options.referenceDeviation = std::strtod(argv[3], &end);
        // The negated comparison also refuses NaN, and an empty argument, which strtod turns into
        // 0 with nothing left over.
        if (*end != '\0' || !(options.referenceDeviation > 0)) {
            std::fprintf(stderr, "DEVIATION must be a positive number\n");
            return 2;
        }
    }
    const objedcascade::Conversion c = objedcascade::convertCascade(argv[1], options);
    if (!c.ok) {
        std::fprintf(stderr, "%s\n", c.error.c_str());
        return 3;
    }
    // The shorter side sets the scale range: for a 24 x 24 window it is 480, and 480 / s stays
    // above 24 until s reaches 20.
    const int window = std::min(c.width, c.height);
    const pb::objed::Detector model = objedcascade::simpleDetectorModel(c.classifier, 1.1, 2, 20 * window, -1);
    std::string bytes;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    // Flushing inside the condition brings a late write error, such as a full disk, into the exit
    // status; left to the stream's destructor it would go unnoticed.
    if (!model.SerializeToString(&bytes) || !out || !out.write(bytes.data(), std::streamsize(bytes.size())).flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 4;
    }
    std::printf("%d stages, %d two- and %d three-rectangle stumps, %d dropped\n", c.stages, c.twoRectStumps,
                c.threeRectStumps, c.dropped);
    return 0;
}

// Writes one detector model of the tracker's configuration bundles:
//   trellid-models minimal|orientation|face OUTPUT
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "tools/trellid-models/DetectorModels.h"

// Checks all arguments for options first, so --help wins over a wrong count, then needs exactly a
// model name and a path. The model is built in full before the output is opened with truncation,
// so an unknown name or a failed build leaves an existing file as it was. Exceptions end in status
// 2, a failed write in 1.
int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: trellid-models minimal|orientation|face OUTPUT\n"
        "Writes the named built-in detector model (protobuf) to OUTPUT.\n"
        "Exit status: 0 written, 1 unwritable OUTPUT, 2 bad arguments or an unknown model.\n";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argv[i][0] == '-' && argv[i][1] != '\0') {
            std::fprintf(stderr, "trellid-models: unknown option %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    try {
        const std::string bytes = trellid_models::ModelByName(argv[1]);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a write that fails only then still shows in the stream
        // state tested next.
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 2;
    }
    return 0;
}

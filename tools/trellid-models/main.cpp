// Writes one detector model of the tracker's configuration bundles:
//   trellid-models minimal|orientation|face OUTPUT
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "tools/trellid-models/DetectorModels.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s minimal|orientation|face OUTPUT\n", argv[0]);
        return 2;
    }
    try {
        const std::string bytes = trellid_models::ModelByName(argv[1]);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

// The quadrangle finder's configuration: any text is read or refused (a negative status or the
// JSON reader's std::invalid_argument); a configuration that is read finds outlines in a small
// frame in bounded time.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/refinder/Configuration.h"
#include "engine/refinder/Solver.h"
#include "platform/minimg/MinImg.h"

namespace {

// A light card on a dark table, 160 x 120, 3 channels.
struct Frame {
    MinImg img{};
    Frame() {
        NewMinImagePrototype(&img, 160, 120, 3, TYP_UINT8, true);
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width * 3; ++x) {
                const bool card = x / 3 > 30 && x / 3 < 130 && y > 25 && y < 90;
                img.data[y * img.stride + x] = static_cast<std::uint8_t>(card ? 220 : 30);
            }
    }
    ~Frame() { FreeMinImage(&img); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Frame frame;
    nq::refinder::Configuration configuration;
    try {
        if (configuration.ReadFromString(std::string(reinterpret_cast<const char*>(data), size)) != 0) return 0;
    } catch (const std::invalid_argument&) {
        return 0;
    }
    nq::refinder::Solver solver;
    solver.Configure(configuration);
    std::vector<nq::refinder::ResultVariant> results;
    std::vector<std::vector<nq::refinder::Line>> lines;
    try {
        (void)solver.Solve(results, lines, frame.img);
    } catch (const std::runtime_error&) {
        // a parallel side search reports its failed status by throwing
    }
    return 0;
}

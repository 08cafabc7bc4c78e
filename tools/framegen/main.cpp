// qv-framegen: writes seeded synthetic frames as PNG files and prints one line per
// frame with its ground-truth corners.
//   qv-framegen --out DIR [--seed N] [--size WxH] [--format bgra|rgb] [--count N]
//               [--sequence steady|focus|jump|empty] [--degrade]
//               [--class low-contrast|small-card|tilted-1080p|glare|motion-blur|busy]
#include "platform/framegen/FrameGenerator.h"
#include "platform/framegen/FrameSequence.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

namespace {

int usage() {
    std::cerr << "usage: qv-framegen --out DIR [--seed N] [--size WxH] [--format bgra|rgb] [--count N]\n"
                 "                   [--sequence steady|focus|jump|empty] [--degrade]\n"
                 "                   [--class low-contrast|small-card|tilted-1080p|glare|motion-blur|busy]\n";
    return 2;
}

void printFrame(int index, const framegen::Frame& f, const std::string& path) {
    std::printf("{\"frame\":%d,\"file\":\"%s\",\"document\":%s,\"corners\":[", index, path.c_str(),
                f.has_document ? "true" : "false");
    for (int i = 0; i < 4; ++i) std::printf("%s[%.3f,%.3f]", i ? "," : "", f.corners[i].x, f.corners[i].y);
    std::printf("]}\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    uint64_t seed = 1;
    int count = 1;
    bool degrade = false;
    std::optional<framegen::SequenceKind> kind;
    std::optional<framegen::HardClass> hard;
    framegen::FrameParams params;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--degrade") {
            degrade = true;
        } else if (!has_value) {
            return usage();
        } else if (arg == "--out") {
            out = argv[++i];
        } else if (arg == "--seed") {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--count") {
            count = std::atoi(argv[++i]);
        } else if (arg == "--size") {
            if (std::sscanf(argv[++i], "%dx%d", &params.width, &params.height) != 2) return usage();
        } else if (arg == "--format") {
            const std::string v = argv[++i];
            if (v == "bgra")
                params.format = framegen::PixelFormat::BGRA;
            else if (v == "rgb")
                params.format = framegen::PixelFormat::RGB;
            else
                return usage();
        } else if (arg == "--class") {
            hard = framegen::hardClassFromName(argv[++i]);
            if (!hard) return usage();
        } else if (arg == "--sequence") {
            const std::string v = argv[++i];
            if (v == "steady")
                kind = framegen::SequenceKind::Steady;
            else if (v == "focus")
                kind = framegen::SequenceKind::Focus;
            else if (v == "jump")
                kind = framegen::SequenceKind::Jump;
            else if (v == "empty")
                kind = framegen::SequenceKind::Empty;
            else
                return usage();
        } else {
            return usage();
        }
    }
    if (out.empty() || count < 1) return usage();
    try {
        std::filesystem::create_directories(out);
        if (kind) {
            if (degrade) params.degradation = framegen::randomDegradation(seed);
            if (hard) framegen::applyHardClass(*hard, seed, params);
            framegen::SequenceParams sp;
            sp.kind = *kind;
            sp.length = count;
            const framegen::FrameSequence sequence(seed, params, sp);
            for (int i = 0; i < sequence.size(); ++i) {
                const std::string path = out + "/seq" + std::to_string(seed) + "_" + std::to_string(i) + ".png";
                const framegen::Frame f = sequence.frame(i);
                framegen::writePng(f, path);
                printFrame(i, f, path);
            }
        } else {
            for (int i = 0; i < count; ++i) {
                framegen::FrameParams p = params;
                if (degrade) p.degradation = framegen::randomDegradation(seed + i);
                if (hard) framegen::applyHardClass(*hard, seed + i, p);
                const std::string path = out + "/frame" + std::to_string(seed + i) + ".png";
                const framegen::Frame f = framegen::generate(seed + i, p);
                framegen::writePng(f, path);
                printFrame(i, f, path);
            }
        }
    } catch (const std::exception& e) {
        std::cerr << "qv-framegen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

// qv-framegen: writes seeded synthetic frames as PNG files and prints one line per
// frame with its ground-truth corners.
//   qv-framegen --out DIR [--seed N] [--size WxH] [--format bgra|rgb] [--count N]
//               [--sequence steady|focus|jump|empty|refocus] [--degrade] [--portrait]
//               [--class low-contrast|small-card|tilted-1080p|glare|motion-blur|busy|
//                        desk-small-card|desk-refocus|steep-wood-glare|
//                        name-band|hue-cloth|key-grid]
#include "platform/framegen/FrameGenerator.h"
#include "platform/framegen/FrameSequence.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

// Turns command-line options into generator settings, writes the resulting card frames as PNG
// files and prints one JSON line for each. Arguments are first brought into one form, then parsed,
// then checked as a whole, so bad options end the program before anything is written. After that,
// one of two paths runs: a sequence built once from a single seed, or independent frames that each
// have their own seed. JSON goes to stdout and problems to stderr, so the output can be piped.
constexpr const char* kUsage =
    "usage: qv-framegen --out DIR [--seed N] [--size WxH] [--format bgra|rgb] [--count N]\n"
    "                   [--sequence steady|focus|jump|empty|refocus] [--degrade] [--portrait]\n"
    "                   [--class low-contrast|small-card|tilted-1080p|glare|motion-blur|busy|\n"
    "                            desk-small-card|desk-refocus|steep-wood-glare|\n"
    "                            name-band|hue-cloth|key-grid]\n"
    "Writes seeded synthetic camera frames of an ID-1 card as PNG files into DIR and prints one JSON\n"
    "line per frame with the card's corners. Options take their value as --name VALUE or --name=VALUE.\n"
    "  --out DIR        the folder for the PNG files (made when missing)\n"
    "  --seed N         the first frame's seed (default 1; frame i uses N + i)\n"
    "  --size WxH       frame size in pixels (default 1280x720)\n"
    "  --format F       bgra (default) or rgb\n"
    "  --count N        number of frames (default 1)\n"
    "  --sequence KIND  one scene over N frames: steady, focus, jump, empty or refocus\n"
    "  --degrade        random blur, noise, glare and compression on each frame\n"
    "  --portrait       cards carry a real person's portrait instead of a drawn photo block\n"
    "  --class NAME     a scene that detectors find hard; in a sequence, desk-refocus also hunts for\n"
    "                   focus and shakes\n"
    "  --help           this text\n"
    "Exit status: 0 when the frames were written, 1 when writing failed, 2 on bad options.\n";

// Returns the exit status for bad options, so that main can leave with "return usage(...)".
int usage(const std::string& problem) {
    std::cerr << "qv-framegen: " << problem << "\n" << kUsage;
    return 2;
}

// Corners are printed with three decimals, in the order the frame stores them; the comma goes
// before each pair but the first.
void printFrame(int index, const framegen::Frame& f, const std::string& path) {
    std::printf("{\"frame\":%d,\"file\":\"%s\",\"document\":%s,\"corners\":[", index, path.c_str(),
                f.has_document ? "true" : "false");
    for (int i = 0; i < 4; ++i) std::printf("%s[%.3f,%.3f]", i ? "," : "", f.corners[i].x, f.corners[i].y);
    std::printf("]}\n");
}

}  // namespace

// The options that take a value.
const std::set<std::string> kValued = {"--out", "--seed", "--count", "--size", "--format", "--class", "--sequence"};

// Options may come in any order, and a repeated one overwrites the earlier value, because the
// settings are only used after the last argument is parsed.
int main(int argc, char** argv) {
    std::string out;
    uint64_t seed = 1;
    int count = 1;
    bool degrade = false;
    std::optional<framegen::SequenceKind> kind;
    std::optional<framegen::HardClass> hard;
    framegen::FrameParams params;
    // "--name=value" is the same as "--name value".
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Splits at the first "=", so a value may contain further ones: "--out=a=b" becomes
        // "--out" and "a=b". A flag without a value gains nothing from this form: "--degrade=1"
        // leaves "1" behind, which is refused as an unexpected argument.
        const auto eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            args.push_back(arg.substr(0, eq));
            args.push_back(arg.substr(eq + 1));
        } else {
            args.push_back(arg);
        }
    }
    // One more than the list, since the program name stays at index 0 and parsing starts at 1.
    argc = static_cast<int>(args.size()) + 1;
    std::vector<char*> values{argv[0]};
    // These pointers lead into the strings of args, so args must not change or go away while argv
    // is in use.
    for (auto& a : args) values.push_back(a.data());
    argv = values.data();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            // Leaves at once; options after it are not looked at.
            return 0;
        } else if (arg == "--degrade") {
            degrade = true;
        } else if (arg == "--portrait") {
            params.card_style = framegen::CardStyle::Portrait;
        } else if (arg.rfind("--", 0) != 0) {
            return usage("unexpected argument " + arg);
        } else if (!kValued.count(arg)) {
            return usage("unknown option " + arg);
        } else if (!has_value) {
            // Past this check a next argument exists, so the branches below take it with ++i
            // without a test of their own, and the loop does not read it again as an option.
            return usage(arg + " needs a value");
        } else if (arg == "--out") {
            out = argv[++i];
        } else if (arg == "--seed") {
            seed = std::strtoull(argv[++i], nullptr, 10);
        } else if (arg == "--count") {
            // Text that is no number gives 0, which the check for a count of at least 1 then
            // refuses.
            count = std::atoi(argv[++i]);
        } else if (arg == "--size") {
            // Both numbers are required: "640x" fills only the width and is refused.
            if (std::sscanf(argv[++i], "%dx%d", &params.width, &params.height) != 2) return usage("--size needs WxH");
        } else if (arg == "--format") {
            const std::string v = argv[++i];
            if (v == "bgra")
                params.format = framegen::PixelFormat::BGRA;
            else if (v == "rgb")
                params.format = framegen::PixelFormat::RGB;
            else
                return usage("--format " + v + ": give bgra or rgb");
        } else if (arg == "--class") {
            hard = framegen::hardClassFromName(argv[++i]);
            // The index has already moved on, so argv[i] is the value here and not the option.
            if (!hard) return usage(std::string("--class ") + argv[i] + ": no such scene class");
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
            else if (v == "refocus")
                kind = framegen::SequenceKind::Refocus;
            else
                return usage("--sequence " + v + ": give steady, focus, jump, empty or refocus");
        } else {
            // Catches a name that is added to kValued without a branch of its own here.
            return usage("unknown option " + arg);
        }
    }
    if (out.empty()) return usage("--out DIR is needed");
    if (count < 1) return usage("--count needs a number from 1");
    try {
        // Inside the try block, so a folder that cannot be made ends with status 1 like a failed
        // write.
        std::filesystem::create_directories(out);
        if (kind) {
            // One degradation drawn from the first seed serves the whole sequence, unlike the
            // separate frames below, which each draw their own.
            if (degrade) params.degradation = framegen::randomDegradation(seed);
            framegen::SequenceParams sp;
            sp.kind = *kind;
            sp.length = count;
            // Comes after the kind and length are set and before the sequence is built, so that
            // its changes to either set of parameters take effect.
            if (hard) framegen::applyHardClass(*hard, seed, params, sp);
            const framegen::FrameSequence sequence(seed, params, sp);
            for (int i = 0; i < sequence.size(); ++i) {
                const std::string path = out + "/seq" + std::to_string(seed) + "_" + std::to_string(i) + ".png";
                const framegen::Frame f = sequence.frame(i);
                framegen::writePng(f, path);
                printFrame(i, f, path);
            }
        } else {
            for (int i = 0; i < count; ++i) {
                // A fresh copy for each frame keeps one frame's degradation and scene class from
                // carrying over into the next.
                framegen::FrameParams p = params;
                if (degrade) p.degradation = framegen::randomDegradation(seed + i);
                if (hard) framegen::applyHardClass(*hard, seed + i, p);
                // Files are named by seed while the printed index starts at 0: with seed 7 and
                // count 3, frames 0 to 2 are frame7.png to frame9.png.
                const std::string path = out + "/frame" + std::to_string(seed + i) + ".png";
                const framegen::Frame f = framegen::generate(seed + i, p);
                // Written before it is printed, so a failed write leaves no line for that frame.
                framegen::writePng(f, path);
                printFrame(i, f, path);
            }
        }
    } catch (const std::exception& e) {
        // Files and lines from earlier frames remain; the exit status tells that the set is
        // incomplete.
        std::cerr << "qv-framegen: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

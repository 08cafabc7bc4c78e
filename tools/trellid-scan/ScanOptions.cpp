/*
 * Turns the argument list into a ScanOptions value in one left-to-right pass, then checks the
 * combination of inputs once the pass is over. Malformed input leaves as std::invalid_argument,
 * with a message that can be printed ahead of the usage text. A repeated option overwrites its
 * earlier value, while image names accumulate in the order given. Paths are taken as plain text
 * and are not looked up on disk here.
 */
#include "tools/trellid-scan/ScanOptions.h"

#include <cmath>
#include <stdexcept>

namespace trellidscan {

namespace {

// std::stod stops at the first character it can't use, so the consumed length is compared with the
// whole text: "2.5s" consumes 3 of 4 characters and is refused.
double ParseSeconds(const std::string& text) {
    std::size_t used = 0;
    double value = 0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        // For non-empty text a count of 0 can't match the size; empty text does match it, but its
        // value is still 0 and fails the positive test.
        used = 0;
    }
    // std::stod reads "nan" and "inf" in full, and NaN <= 0 is false, so the finiteness test is
    // needed as well.
    if (used != text.size() || !std::isfinite(value) || value <= 0) {
        throw std::invalid_argument("--timeout needs a positive number of seconds, not '" + text + "'");
    }
    return value;
}

}  // namespace

const char* ScanUsage() {
    return "usage: trellid-scan [--bundle ZIP|DIR] [--mask MASK] [--orientation 0-3] [--timeout S] [--out DIR] "
           "FRAME...\n"
           "       trellid-scan [options] --video FILE\n"
           "Feeds the frames in order to one detection session and prints one JSON line per frame; stops at the\n"
           "first terminal result and, with --out, writes its document image to DIR/document.jpg.\n"
           "\n"
           "  --bundle ZIP|DIR|FILE  a bundle ZIP, a folder holding trellid.json, or a main JSON file (default:\n"
           "                         the orientation bundle built with the engine, which checks the card's\n"
           "                         content before a result)\n"
           "  --mask MASK            the document types to look for, a pattern over the bundle's type names\n"
           "                         (\"*\", the default: all; \"id-*\": the card's four turns)\n"
           "  --orientation N        every frame is turned by N clockwise quarter turns before the session\n"
           "                         sees it (0 to 3; default 0)\n"
           "  --timeout S            the session gives up after S seconds (a positive number; default: the\n"
           "                         bundle's own limit)\n"
           "  --out DIR              where the terminal result's document image goes (DIR/document.jpg)\n"
           "  --video FILE           the frames of a video file instead of image files\n"
           "  --help                 this text\n"
           "\n"
           "Exit status: 0 when every frame was processed (with a result or without), 1 when a frame, the\n"
           "bundle or the output cannot be used, 2 on bad options.\n";
}

ScanOptions ParseScanOptions(const std::vector<std::string>& args) {
    ScanOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves the loop's own index on, so the value isn't read again as an argument. The next
        // argument is taken even when it starts with a dash: "--orientation -1" reaches the range
        // check, not the unknown-option branch.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
            return args[++i];
        };
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--bundle") {
            options.bundle = value();
        } else if (arg == "--mask") {
            options.mask = value();
        } else if (arg == "--orientation") {
            const std::string& text = value();
            if (text.size() != 1 || text[0] < '0' || text[0] > '3') {
                throw std::invalid_argument("--orientation takes 0, 1, 2 or 3, not '" + text + "'");
            }
            options.orientation = text[0] - '0';
        } else if (arg == "--timeout") {
            options.timeout = ParseSeconds(value());
        } else if (arg == "--out") {
            options.out_dir = value();
        } else if (arg == "--video") {
            options.video = value();
        } else if (arg == "--") {
            // Everything after "--" is an image name, which lets a name begin with a dash. With
            // "--" at index 1, copying starts at index 2.
            options.frames.insert(options.frames.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short to count as an option and ends up among the image names.
            throw std::invalid_argument("unknown option " + arg);
        } else {
            options.frames.push_back(arg);
        }
    }
    // Help is accepted without any input, but only after the full pass, so a malformed option
    // beside it still throws.
    if (options.help) return options;
    if (!options.video.empty() && !options.frames.empty()) {
        throw std::invalid_argument("give either image files or --video, not both");
    }
    if (options.video.empty() && options.frames.empty()) throw std::invalid_argument("no frames given");
    return options;
}

}  // namespace trellidscan

#pragma once

#include <optional>
#include <string>
#include <vector>

namespace trellidscan {

struct ScanOptions {
    std::string bundle;               // ZIP archive, bundle folder or main JSON; empty: the default bundle
    std::string mask = "*";           // document types to enable
    int orientation = 0;              // clockwise quarter turns applied to every frame
    std::optional<double> timeout;    // session time limit in seconds
    std::string out_dir;              // where the terminal result's document image goes; empty: nowhere
    std::vector<std::string> frames;  // image files, in order
    std::string video;                // a video file instead of image files
    bool help = false;
};

// Throws std::invalid_argument with a message fit for the user on a malformed command line.
ScanOptions ParseScanOptions(const std::vector<std::string>& args);

const char* ScanUsage();

}  // namespace trellidscan

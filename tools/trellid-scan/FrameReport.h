#pragma once

#include <array>
#include <optional>
#include <string>

namespace trellidscan {

// What the tool prints for one frame.
struct FrameReport {
    int frame = 0;
    std::optional<std::array<std::array<double, 2>, 4>> quad;  // the outline the session reported
    bool accepted = false;
    bool terminal = false;
    std::optional<std::string> document_type;
    double focus = 0;
};

// One JSON object on one line, keys in the order of the fields, no newline.
std::string FormatFrameReport(const FrameReport& report);

}  // namespace trellidscan

/*
 * Turns one frame's report into a line of JSON, with null for an absent outline or document type
 * so that the set of keys stays the same.
 */
#include "tools/trellid-scan/FrameReport.h"

#include <nlohmann/json.hpp>

namespace trellidscan {

std::string FormatFrameReport(const FrameReport& report) {
    // Keeps insertion order; plain nlohmann::json would sort the keys by name.
    nlohmann::ordered_json line;
    line["frame"] = report.frame;
    if (report.quad) {
        nlohmann::json corners = nlohmann::json::array();
        for (const auto& p : *report.quad) corners.push_back({p[0], p[1]});
        line["quad"] = corners;
    } else {
        line["quad"] = nullptr;
    }
    line["accepted"] = report.accepted;
    line["terminal"] = report.terminal;
    line["document_type"] = report.document_type ? nlohmann::json(*report.document_type) : nlohmann::json(nullptr);
    line["focus"] = report.focus;
    return line.dump();
}

}  // namespace trellidscan

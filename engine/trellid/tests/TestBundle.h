#pragma once
// Folder bundles written for a test: a main JSON, a finder configuration and a detector model
// made through the model messages. Removed when the bundle goes out of scope.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/objed/proto/detector.pb.h"

namespace nq::trellid::test {

inline const char* const kFinderJson = R"({
  "multithreading_enabled": false,
  "general": {"variants_per_result": 3, "scaled_image_width": 320},
  "line_detection": {"gradient_threshold": 10, "use_components": true, "lines_count": 12},
  "selector": {"focal_length": 0.9, "ratio_threshold": 0.1, "expected_size": [86, 54]}
})";

// A detector without a classifier: it builds and finds nothing.
inline std::string EmptyModelBytes() {
    pb::objed::Detector model;
    model.set_type("simpleDetector");
    return model.SerializeAsString();
}

// The main JSON members in read order, each with its JSON text.
using Members = std::vector<std::pair<std::string, std::string>>;

inline Members DefaultMembers() {
    return {{"refinder", R"("finder.json")"},  {"objed", R"("model.pb")"},     {"quad_fading", "0.5"},
            {"quad_stddev_threshold", "0.01"}, {"heatmap_fading", "0.5"},      {"required_score", "0.5"},
            {"heatmap_treshold", "0"},         {"corrected_image_width", "64"}};
}

inline std::string MainJson(const Members& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) {
        if (text.size() > 1) text += ", ";
        text += "\"" + key + "\": " + value;
    }
    return text + "}";
}

class TempBundle {
public:
    TempBundle() {
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("trellid-bundle-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(dir_);
    }
    TempBundle(const TempBundle&) = delete;
    TempBundle& operator=(const TempBundle&) = delete;
    ~TempBundle() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // main.json with `members`, finder.json and model.pb beside it; returns the main JSON path.
    std::string WriteFolder(const Members& members = DefaultMembers(), const std::string& model = EmptyModelBytes()) {
        Write("finder.json", kFinderJson);
        Write("model.pb", model);
        return Write("main.json", MainJson(members));
    }

    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

}  // namespace nq::trellid::test

/*
 * Finds a program's folder, its info file and its resources. The main bundle is the one set by
 * setMain(), or else it is worked out from the running executable on each call and not stored.
 */
#include "platform/foundation/Bundle.h"

#include <fstream>
#include <mutex>

namespace foundation {
namespace {
std::mutex gMainMutex;
std::optional<Bundle>& mainSlot() {
    static std::optional<Bundle> slot;
    return slot;
}
}  // namespace

// Judges the text alone, without looking at the disk: "a/../b" is refused although it would end up
// inside. An empty path passes.
bool isContainedRelativePath(std::string_view relative) {
    if (relative.find('\0') != std::string_view::npos) return false;
    const std::filesystem::path p{std::string(relative)};
    if (p.is_absolute() || p.has_root_name() || p.has_root_directory()) return false;
    for (const auto& part : p)
        if (part == "..") return false;
    return true;
}

std::optional<Bundle> Bundle::atPath(const std::filesystem::path& folder) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) return std::nullopt;
    nlohmann::json info = nlohmann::json::object();
    std::ifstream in(folder / kBundleInfoFileName, std::ios::binary);
    if (in) {
        // With exceptions turned off, broken JSON gives a value that is no object, so the info
        // stays empty and the bundle is still made.
        auto parsed = nlohmann::json::parse(in, nullptr, false);
        if (parsed.is_object()) info = std::move(parsed);
    }
    return Bundle(folder, std::move(info));
}

Bundle Bundle::main() {
    {
        std::lock_guard lock(gMainMutex);
        // Returns a copy made under the lock, so a later setMain() does not affect it.
        if (mainSlot()) return *mainSlot();
    }
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto folder = ec ? std::filesystem::current_path() : exe.parent_path();
    if (auto b = atPath(folder)) return *b;
    // Reached if the folder is not a directory; the caller still gets a bundle, with empty info.
    return Bundle(folder, nlohmann::json::object());
}

void Bundle::setMain(std::optional<Bundle> bundle) {
    std::lock_guard lock(gMainMutex);
    mainSlot() = std::move(bundle);
}

std::optional<std::string> Bundle::infoString(const std::string& key) const {
    const auto it = info_.find(key);
    if (it == info_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::filesystem::path> Bundle::pathForResource(std::string_view name, std::string_view extension,
                                                             std::string_view subdirectory) const {
    std::string file(name);
    if (!extension.empty()) {
        if (extension.front() != '.') file += '.';
        file += extension;
    }
    // The name is checked with its extension attached, and an empty one is refused here because
    // isContainedRelativePath() accepts it.
    if (file.empty() || !isContainedRelativePath(file) || !isContainedRelativePath(subdirectory)) return std::nullopt;
    const auto p = (subdirectory.empty() ? path_ : path_ / std::string(subdirectory)) / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

}  // namespace foundation

/*
 * Answers where files go and creates folders on request. A folder set by the host wins; otherwise
 * the path is worked out from the environment on each call. Asking for a path does not create it,
 * so callers run ensureDirectory() before writing.
 */
#include "platform/foundation/FileLocations.h"

#include "platform/foundation/Environment.h"

#include <mutex>

namespace foundation {
namespace {

constexpr const char* kFolderName = "quorvane";

// Guards both overrides below. The getters return copies, so a path already handed out does not
// change when the host sets another.
std::mutex gMutex;
std::optional<std::filesystem::path> gData, gCaches;

std::filesystem::path xdg(const char* variable, const char* fallbackUnderHome) {
    // XDG paths must be absolute; relative ones are ignored, as the base directory rules say.
    if (auto v = env::get(variable); v && !v->empty() && std::filesystem::path(*v).is_absolute())
        return std::filesystem::path(*v) / kFolderName;
    if (auto home = env::get("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / fallbackUnderHome / kFolderName;
    return std::filesystem::temp_directory_path() / kFolderName;
}

}  // namespace

std::filesystem::path FileLocations::dataDirectory() {
    {
        std::lock_guard lock(gMutex);
        if (gData) return *gData;
    }
    return xdg("XDG_DATA_HOME", ".local/share");
}

void FileLocations::setDataDirectory(std::optional<std::filesystem::path> directory) {
    std::lock_guard lock(gMutex);
    gData = std::move(directory);
}

std::filesystem::path FileLocations::cachesDirectory() {
    {
        std::lock_guard lock(gMutex);
        if (gCaches) return *gCaches;
    }
    return xdg("XDG_CACHE_HOME", ".cache");
}

void FileLocations::setCachesDirectory(std::optional<std::filesystem::path> directory) {
    std::lock_guard lock(gMutex);
    gCaches = std::move(directory);
}

std::filesystem::path FileLocations::temporaryDirectory() { return std::filesystem::temp_directory_path(); }

bool FileLocations::ensureDirectory(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    // The error_code overloads report failures here instead of throwing.
    std::error_code ec;
    if (fs::is_directory(directory, ec)) return true;
    fs::path partial;
    // Walks from the root down, since create_directory() makes one level at a time: "/a/b" tries
    // "/", "/a", then "/a/b".
    for (const auto& part : directory) {
        partial /= part;
        if (fs::exists(partial, ec)) continue;
        // create_directory() also answers false when someone else made the folder since the check
        // above, so an existing folder counts as success.
        if (!fs::create_directory(partial, ec) && !fs::is_directory(partial, ec)) return false;
        // Reached only for folders missing at the check; parents that existed keep their mode.
        fs::permissions(partial, fs::perms::owner_all, fs::perm_options::replace, ec);
    }
    return fs::is_directory(directory, ec);
}

}  // namespace foundation

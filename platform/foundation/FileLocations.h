#pragma once
// Where the SDK keeps files. The data folder replaces the platform's Documents folder: set by the
// host, else $XDG_DATA_HOME/quorvane, else ~/.local/share/quorvane. Caches likewise under
// $XDG_CACHE_HOME (~/.cache). Folders are created on demand, readable by the user only.
#include <filesystem>
#include <optional>

namespace foundation {

class FileLocations {
public:
    static std::filesystem::path dataDirectory();
    static void setDataDirectory(std::optional<std::filesystem::path> directory);  // nullopt: the default
    static std::filesystem::path cachesDirectory();
    static void setCachesDirectory(std::optional<std::filesystem::path> directory);
    static std::filesystem::path temporaryDirectory();
    // Creates the folder and its parents (mode 0700 for new ones); answers whether it exists now.
    [[nodiscard]] static bool ensureDirectory(const std::filesystem::path& directory);
};

}  // namespace foundation

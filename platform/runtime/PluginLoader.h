#pragma once
// Loads plug-ins: every shared library ("*.so") in the plug-in directory, in name order, with
// dlopen. Libraries stay loaded for the life of the process; each registers its classes from its
// static initialisers. The directory is, in this order: the one set by the host or a test, the
// environment variable QV_PLUGIN_DIR, or "plugins" beside the runtime's own library (lib/plugins).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace runtime {

class PluginLoader {
public:
    struct Result {
        std::vector<std::filesystem::path> loaded;                          // loaded by this call
        std::vector<std::pair<std::filesystem::path, std::string>> failed;  // path, dlerror text
    };

    // nullopt: back to the environment / default.
    static void setDirectory(std::optional<std::filesystem::path> directory);
    static std::filesystem::path directory();
    static std::filesystem::path defaultDirectory();

    // Loads the libraries of `dir` not loaded before. A missing directory loads nothing.
    [[nodiscard]] static Result loadDirectory(const std::filesystem::path& dir);
    // loadDirectory(directory()) the first time for each directory; later calls do nothing.
    static void ensureLoaded();
};

}  // namespace runtime

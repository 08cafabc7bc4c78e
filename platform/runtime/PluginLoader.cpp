#include "platform/runtime/PluginLoader.h"

#include "platform/foundation/Environment.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include <dlfcn.h>

namespace runtime {
namespace {

// Recursive: a plug-in's static initialisers may look classes up while it is being loaded.
std::recursive_mutex gMutex;
std::optional<std::filesystem::path> gOverride;
std::set<std::filesystem::path> gScanned;  // directories ensureLoaded() went through
std::set<std::filesystem::path> gLoaded;   // canonical paths of loaded libraries

void anchor() {}

}  // namespace

void PluginLoader::setDirectory(std::optional<std::filesystem::path> directory) {
    std::lock_guard lock(gMutex);
    gOverride = std::move(directory);
}

std::filesystem::path PluginLoader::defaultDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) && info.dli_fname && *info.dli_fname) {
        std::error_code ec;
        const auto lib = std::filesystem::canonical(info.dli_fname, ec);
        if (!ec) return lib.parent_path() / "plugins";
    }
    return "plugins";
}

std::filesystem::path PluginLoader::directory() {
    {
        std::lock_guard lock(gMutex);
        if (gOverride) return *gOverride;
    }
    if (auto env = foundation::env::get("QV_PLUGIN_DIR"); env && !env->empty()) return *env;
    return defaultDirectory();
}

PluginLoader::Result PluginLoader::loadDirectory(const std::filesystem::path& dir) {
    Result result;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return result;
    std::vector<std::filesystem::path> candidates;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const auto& p = entry.path();
        if (p.extension() == ".so" && entry.is_regular_file(ec)) candidates.push_back(p);
    }
    std::sort(candidates.begin(), candidates.end());
    std::lock_guard lock(gMutex);  // one loader at a time
    for (const auto& p : candidates) {
        const auto canonical = std::filesystem::canonical(p, ec);
        if (ec || gLoaded.count(canonical)) continue;
        if (dlopen(canonical.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            gLoaded.insert(canonical);
            result.loaded.push_back(canonical);
        } else {
            const char* why = dlerror();
            result.failed.emplace_back(canonical, why ? why : "unknown error");
            std::fprintf(stderr, "runtime: cannot load plug-in %s: %s\n", canonical.c_str(),
                         why ? why : "unknown error");
        }
    }
    return result;
}

void PluginLoader::ensureLoaded() {
    // Held through the load, so a concurrent lookup waits for the classes to be registered.
    std::lock_guard lock(gMutex);
    const auto dir = directory();
    if (!gScanned.insert(dir).second) return;
    // A library that fails to load registers no class: the lookup that needed it finds none.
    static_cast<void>(loadDirectory(dir));
}

}  // namespace runtime

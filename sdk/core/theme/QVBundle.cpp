/*
 * Finds the folder of the SDK's resources and loads images, GIF animations and information values.
 * Image and GIF lookups by name first refuse a name that is not plain, then ask qv_QVBundlePath
 * for the folder, so a changed override takes effect on the next call. The override and the cache
 * of decoded images are process-wide, each under its own mutex, and the path lock is released
 * before the cache lock is taken.
 */
#include "sdk/core/theme/QVBundle.h"

#include <dlfcn.h>

#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Held in a function so that it exists on first use, even from another file's static initializer.
std::mutex& pathMutex() {
    static std::mutex m;
    return m;
}

std::optional<std::filesystem::path>& pathOverride() {
    static std::optional<std::filesystem::path> p;
    return p;
}

// dladdr on this function's own address names the module the SDK is linked into. Two parent steps
// drop the file name and its folder: /opt/app/lib/libX.so gives /opt/app/share/quorvane/sdk.
std::filesystem::path defaultBundlePath() {
    Dl_info info{};
    std::filesystem::path module;
    if (dladdr(reinterpret_cast<const void*>(&defaultBundlePath), &info) != 0 && info.dli_fname)
        module = std::filesystem::absolute(info.dli_fname);
    else
        module = std::filesystem::read_symlink("/proc/self/exe");
    // <prefix>/lib/libX.so or <prefix>/bin/program -> <prefix>/share/quorvane/sdk
    return module.parent_path().parent_path() / "share" / "quorvane" / "sdk";
}

std::optional<std::vector<std::uint8_t>> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A resource name never leaves the bundle folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

}  // namespace

std::filesystem::path qv_QVBundlePath() {
    {
        std::lock_guard lock(pathMutex());
        // Copied out under the lock, since a setter on another thread may replace the value right
        // after.
        if (pathOverride()) return *pathOverride();
    }
    static const std::filesystem::path path = defaultBundlePath();
    return path;
}

void qv_setQVBundlePath(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(pathMutex());
    pathOverride() = std::move(path);
}

foundation::Bundle qv_QVBundle() {
    if (auto bundle = foundation::Bundle::atPath(qv_QVBundlePath())) return *bundle;
    return foundation::Bundle::main();
}

std::optional<std::string> qv_string(const std::string& key, const std::optional<foundation::Bundle>& bundle) {
    return (bundle ? *bundle : foundation::Bundle::main()).infoString(key);
}

std::optional<std::string> qv_nsstring(const std::string& key, const std::optional<foundation::Bundle>& bundle) {
    return qv_string(key, bundle);
}

ui::Image qv_imageNamed(const std::string& name) {
    if (!isPlainName(name)) return {};
    const auto folder = qv_QVBundlePath();
    // Every row asks for the same few images: each is read from its file once per bundle folder
    // and kept (a name without an image is looked for again).
    static std::mutex mutex;
    static std::map<std::filesystem::path, ui::Image> decoded;
    // The folder is part of the key, so an image cached from one bundle folder is not served after
    // the override changes.
    const auto key = folder / name;
    {
        std::lock_guard lock(mutex);
        if (const auto it = decoded.find(key); it != decoded.end()) return it->second;
    }
    for (const std::string& candidate : {name + "@2x.png", name + ".png", name + "@3x.png", name}) {
        std::error_code ec;
        const auto path = folder / candidate;
        if (std::filesystem::is_regular_file(path, ec))
            if (auto image = ui::Image::fromFile(path); !image.isNull()) {
                std::lock_guard lock(mutex);
                // Reading and decoding run without the lock, so two threads may load the same
                // image; emplace keeps the first one stored and both return it.
                return decoded.emplace(key, std::move(image)).first->second;
            }
    }
    return {};
}

ui::Image qv_gifNamed(const std::string& name) {
    if (!isPlainName(name)) return {};
    const auto bytes = readFile(qv_QVBundlePath() / (name + ".gif"));
    if (!bytes) return {};
    return qv_animatedGIFWithData(*bytes);
}

ui::Image qv_animatedGIFWithData(std::span<const std::uint8_t> data) {
    // The size test must come first: it guards the six-byte signature read.
    if (data.size() < 6 || (std::string(data.begin(), data.begin() + 6) != "GIF89a" &&
                            std::string(data.begin(), data.begin() + 6) != "GIF87a"))
        return {};
    return ui::Image::animatedGIF(data);
}

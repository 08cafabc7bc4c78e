#pragma once
// A bundle: a resource folder with info values in "Info.json" (a JSON object) at its top, e.g.
// {"CFBundleShortVersionString": "1.2.0", "CFBundleVersion": "42", "CFBundleName": "QuorvaneKYC",
//  "CFBundleIdentifier": "com.example.kyc"}.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

inline constexpr const char* kBundleShortVersionKey = "CFBundleShortVersionString";
inline constexpr const char* kBundleVersionKey = "CFBundleVersion";
inline constexpr const char* kBundleNameKey = "CFBundleName";
inline constexpr const char* kBundleIdentifierKey = "CFBundleIdentifier";
inline constexpr const char* kBundleInfoFileName = "Info.json";

class Bundle {
public:
    // A folder that exists; none otherwise. A missing or unreadable Info.json gives no info values.
    static std::optional<Bundle> atPath(const std::filesystem::path& folder);
    // The host application's bundle: the one set by the host, else the executable's folder.
    static Bundle main();
    static void setMain(std::optional<Bundle> bundle);

    const std::filesystem::path& bundlePath() const { return path_; }
    // Always a JSON object.
    const nlohmann::json& infoDictionary() const { return info_; }
    // The value when it is a string.
    std::optional<std::string> infoString(const std::string& key) const;
    std::optional<std::string> shortVersionString() const { return infoString(kBundleShortVersionKey); }
    std::optional<std::string> version() const { return infoString(kBundleVersionKey); }
    std::optional<std::string> name() const { return infoString(kBundleNameKey); }
    std::optional<std::string> identifier() const { return infoString(kBundleIdentifierKey); }

    // The file "name[.extension]" in the folder or in `subdirectory`; none when it does not exist
    // or when the name or subdirectory would lead outside the bundle ("..", absolute paths).
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view extension = {},
                                                         std::string_view subdirectory = {}) const;

private:
    Bundle(std::filesystem::path path, nlohmann::json info) : path_(std::move(path)), info_(std::move(info)) {}
    std::filesystem::path path_;
    nlohmann::json info_;
};

// True when `relative` is a plain relative path that cannot leave its folder.
bool isContainedRelativePath(std::string_view relative);

}  // namespace foundation

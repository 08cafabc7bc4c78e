/*
 * Finds a language's folder in the host bundle and looks up single texts in its JSON tables. Each
 * lookup reads the table file afresh.
 */
#include "sdk/liveness/QVLiveness3DTexts.h"

#include "platform/foundation/Locale.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

std::string qv_languageCode(const std::string& locale) { return foundation::Locale::languageCode(locale); }

std::optional<foundation::Bundle> qv_languageBundle(const foundation::Bundle& host, const std::string& lang) {
    const std::string folder = lang + ".lproj";
    // The folder name is built from a locale, so one that would lead outside the bundle is
    // refused.
    if (lang.empty() || !foundation::isContainedRelativePath(folder)) return std::nullopt;
    std::error_code ec;
    const auto path = host.bundlePath() / folder;
    if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
    return foundation::Bundle::atPath(path);
}

std::optional<std::string> qv_localizedString(const foundation::Bundle& bundle, const std::string& key,
                                              const std::string& table) {
    auto path = bundle.pathForResource(table, "json");
    if (!path) return std::nullopt;
    std::ifstream in(*path);
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // counts as missing.
    const auto json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string()) return std::nullopt;
    auto text = it->get<std::string>();
    if (text == kQVNoValueSentinel) return std::nullopt;
    return text;
}

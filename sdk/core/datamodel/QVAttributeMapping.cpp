/*
 * Adds attribute mappings that convert the JSON value on its way to the attribute. transforming()
 * wraps a success-or-failure callback and enumDictionary() builds a lookup from a table; both then
 * register their conversion through transformer().
 */
#include "sdk/core/datamodel/QVAttributeMapping.h"

#include "sdk/core/datamodel/QVEnumerations.h"

namespace qv_attr {

void transformer(store::EntityMapping& mapping, std::string key, std::string attribute, store::ValueTransformer t) {
    mapping.addAttribute(std::move(key), std::move(attribute), std::move(t));
}

void transforming(store::EntityMapping& mapping, std::string key, std::string attribute, Transformation f) {
    transformer(mapping, std::move(key), std::move(attribute),
                [f = std::move(f)](const nlohmann::json& in) -> std::optional<nlohmann::json> {
                    // The output slot starts as JSON null, so a callback that returns true without
                    // writing to it yields null, which differs from the nullopt of a failure.
                    nlohmann::json out;
                    if (!f(in, out)) return std::nullopt;
                    return out;
                });
}

store::ValueTransformer enumTransformer(const std::map<std::string, nlohmann::json>& table) {
    std::vector<std::pair<std::string, nlohmann::json>> entries;
    // Stays JSON null when the table has no kEnumDefaultKey entry.
    nlohmann::json fallback;
    for (const auto& [k, v] : table) {
        if (k == kEnumDefaultKey)
            fallback = v;
        else
            entries.emplace_back(k, v);
    }
    return store::enumTransformer(std::move(entries), std::move(fallback));
}

void enumDictionary(store::EntityMapping& mapping, std::string key, std::string attribute,
                    const std::map<std::string, nlohmann::json>& table) {
    transformer(mapping, std::move(key), std::move(attribute), enumTransformer(table));
}

}  // namespace qv_attr

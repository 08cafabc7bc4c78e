#pragma once
// Attribute mappings of the entities: a JSON key path onto an attribute, optionally through a
// value transformer.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

#include "platform/store/Mapping.h"

namespace qv_attr {

// A transformation callback: (input, output slot) -> success. On failure the attribute is left alone.
using Transformation = std::function<bool(const nlohmann::json& in, nlohmann::json& out)>;

void transformer(store::EntityMapping& mapping, std::string key, std::string attribute, store::ValueTransformer t);
void transforming(store::EntityMapping& mapping, std::string key, std::string attribute, Transformation f);
// A string found in the table gives its number; anything else the table's kEnumDefaultKey entry.
void enumDictionary(store::EntityMapping& mapping, std::string key, std::string attribute,
                    const std::map<std::string, nlohmann::json>& table);
store::ValueTransformer enumTransformer(const std::map<std::string, nlohmann::json>& table);

}  // namespace qv_attr

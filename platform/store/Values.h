#pragma once
// Attribute values are JSON values of the attribute's type: integers, booleans, strings,
// JSON objects or arrays, and null for "no value".
#include <nlohmann/json.hpp>

#include "platform/store/Model.h"

namespace store {

// The value converted to the attribute's type, or null when it has no such form
// (an integer out of range, a text that is not a whole number, an object for a string...).
nlohmann::json coerce(const nlohmann::json& value, AttributeType type);

// Total order used for sorting, the same as the store's: null, then numbers and booleans,
// then texts (byte order), then JSON values by their text.
int compareValues(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace store

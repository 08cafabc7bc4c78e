#pragma once
// JSON helpers of the main library.
#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// The JSON value of the text (top-level fragments allowed); none when it is not JSON. An object
// has its null members removed (qv_validate) before it is returned; arrays and fragments come back
// unchanged.
std::optional<nlohmann::json> qv_toJson(std::string_view text);
// Removes every null member of the object and of every object member, at any depth; objects
// inside arrays are not entered. Does nothing to a value that is not an object.
void qv_validate(nlohmann::json& dictionary);
// Compact JSON bytes (members in the object's order); none on failure (text that is not UTF-8, a
// number that is not finite), with the error through `error` when given.
std::optional<std::string> qv_jsonData(const nlohmann::json& dictionary, foundation::Error* error = nullptr);
// Compact JSON text; "{}" (and a console line) when it cannot be serialised.
std::string qv_toJsonSting(const nlohmann::json& dictionary);

#include "sdk/core/extensions/QVJson.h"

#include "sdk/core/extensions/QVLog.h"

#include <cmath>
#include <vector>

namespace {

bool allNumbersFinite(const nlohmann::json& v) {
    if (v.is_number_float()) return std::isfinite(v.get<double>());
    if (v.is_structured())
        for (const auto& item : v)
            if (!allNumbersFinite(item)) return false;
    return true;
}

}  // namespace

void qv_validate(nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return;
    // Keys are collected first so the object is never changed while it is walked.
    std::vector<std::string> nulls;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) {
        if (it->is_null())
            nulls.push_back(it.key());
        else if (it->is_object())
            qv_validate(*it);
    }
    for (const auto& key : nulls) dictionary.erase(key);
}

std::optional<nlohmann::json> qv_toJson(std::string_view text) {
    nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    if (value.is_object()) qv_validate(value);
    return value;
}

std::optional<std::string> qv_jsonData(const nlohmann::json& dictionary, foundation::Error* error) {
    auto fail = [&](const std::string& why) -> std::optional<std::string> {
        if (error) *error = foundation::Error::withDescription("NSCocoaErrorDomain", 3851, why);
        return std::nullopt;
    };
    if (dictionary.is_discarded()) return fail("Invalid value in JSON write");
    if (!allNumbersFinite(dictionary)) return fail("Invalid number value (not finite) in JSON write");
    try {
        return dictionary.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());  // a string that is not UTF-8
    }
}

std::string qv_toJsonSting(const nlohmann::json& dictionary) {
    foundation::Error error;
    if (auto data = qv_jsonData(dictionary, &error)) return *data;
    QVLog("%s: error: %@", "qv_toJsonSting", error.localizedDescription());
    return "{}";
}

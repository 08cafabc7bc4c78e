/*
 * Turns JSON text into values and values back into text, with failures answered as none, an error
 * or a fallback instead of an exception. Reading bounds the nesting and then strips null members
 * from a top-level object; writing first looks for numbers JSON cannot express. Both walks over a
 * value use a list of pending nodes in place of recursion, so depth costs heap and not call stack.
 */
#include "sdk/core/extensions/QVJson.h"

#include "sdk/core/extensions/QVLog.h"

#include <cmath>
#include <vector>

namespace {

// The platform's JSON reader refuses deeper text; everything that walks a value later (mapping,
// serialising) can then rely on a bounded depth.
constexpr std::size_t kMaxJsonDepth = 512;

// Walked with an explicit stack: values reach here from outside and may be nested deeply.
bool allNumbersFinite(const nlohmann::json& root) {
    std::vector<const nlohmann::json*> pending{&root};
    while (!pending.empty()) {
        const nlohmann::json& v = *pending.back();
        pending.pop_back();
        // Only floating-point values can be NaN or infinite. dump() would write them as null
        // without an error, so they have to be found beforehand.
        if (v.is_number_float() && !std::isfinite(v.get<double>())) return false;
        if (v.is_structured())
            for (const auto& item : v) pending.push_back(&item);
    }
    return true;
}

}  // namespace

// Arrays are not entered: {"a":null,"b":{"c":null},"d":[null]} becomes {"b":{},"d":[null]}. An
// object left empty stays.
void qv_validate(nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return;
    std::vector<nlohmann::json*> pending{&dictionary};
    std::vector<std::string> nulls;
    while (!pending.empty()) {
        nlohmann::json& object = *pending.back();
        pending.pop_back();
        // Keys are collected first so the object is never changed while it is walked.
        nulls.clear();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it->is_null())
                nulls.push_back(it.key());
            else if (it->is_object())
                pending.push_back(&*it);
        }
        // Erasing a null member does not move its siblings, so pointers already pending stay
        // valid.
        for (const auto& key : nulls) object.erase(key);
    }
}

std::optional<nlohmann::json> qv_toJson(std::string_view text) {
    bool tooDeep = false;
    const nlohmann::json::parser_callback_t bound = [&tooDeep](int depth, nlohmann::json::parse_event_t event,
                                                               nlohmann::json&) {
        // The root container has depth 0, so 512 nested containers pass and the 513th sets the
        // flag.
        if (static_cast<std::size_t>(depth) >= kMaxJsonDepth && (event == nlohmann::json::parse_event_t::object_start ||
                                                                 event == nlohmann::json::parse_event_t::array_start))
            tooDeep = true;
        return !tooDeep;
    };
    nlohmann::json value;
    try {
        value = nlohmann::json::parse(text, bound, /*allow_exceptions=*/false);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    // The flag needs its own check: a callback that answers false only drops that value, and the
    // rest could still come out as a valid result. Syntax errors give a discarded value.
    if (tooDeep || value.is_discarded()) return std::nullopt;
    if (value.is_object()) qv_validate(value);
    return value;
}

// The error is written only on failure and may be null.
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
    // The result is valid JSON even on failure, so a caller that must tell a failure from an empty
    // object needs qv_jsonData.
    return "{}";
}

/*
 * Reads typed values back out of a JSON object. Each decoder looks its key up with find() and
 * checks the stored type before converting, so a missing key and a wrong type look the same to the
 * caller.
 */
#include "platform/foundation/KeyedArchive.h"

namespace foundation {

KeyedUnarchiver::KeyedUnarchiver(nlohmann::json root)
    : root_(root.is_object() ? std::move(root) : nlohmann::json::object()) {}

std::optional<KeyedUnarchiver> KeyedUnarchiver::fromData(std::string_view text) {
    // The last argument turns parse exceptions off: malformed text gives a discarded value, which
    // is_object() then rejects.
    auto parsed = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    return KeyedUnarchiver(std::move(parsed));
}

// The pointer leads into root_, so it is valid only while this object lives; the decoders copy the
// value before returning.
const nlohmann::json* KeyedUnarchiver::find(const std::string& key) const {
    const auto it = root_.find(key);
    return it == root_.end() ? nullptr : &*it;
}

std::optional<bool> KeyedUnarchiver::decodeBool(const std::string& key) const {
    const auto* v = find(key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> KeyedUnarchiver::decodeInteger(const std::string& key) const {
    const auto* v = find(key);
    // A number written as 3.0 is stored as floating point and is refused here, though
    // decodeDouble() takes it.
    if (!v || !v->is_number_integer()) return std::nullopt;
    // Non-negative integers parsed from text are held as unsigned. One above INT64_MAX, such as
    // 9223372036854775808, does not fit the result type and gives none.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return v->get<std::int64_t>();
}

std::optional<double> KeyedUnarchiver::decodeDouble(const std::string& key) const {
    const auto* v = find(key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

std::optional<std::string> KeyedUnarchiver::decodeString(const std::string& key) const {
    const auto* v = find(key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> KeyedUnarchiver::decodeStringArray(const std::string& key) const {
    const auto* v = find(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *v)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

std::optional<KeyedUnarchiver> KeyedUnarchiver::decodeArchive(const std::string& key) const {
    const auto* v = find(key);
    if (!v || !v->is_object()) return std::nullopt;
    return KeyedUnarchiver(*v);
}

std::optional<nlohmann::json> KeyedUnarchiver::decodeJson(const std::string& key) const {
    const auto* v = find(key);
    if (!v) return std::nullopt;
    // A stored null comes back as a JSON null, which differs from the nullopt of a missing key.
    return *v;
}

}  // namespace foundation

#pragma once
// Keyed archives: values stored under keys in one JSON object. Decoding is strict about types: a
// value of another type than asked for is ignored (answers none), so an archive written by an
// older or newer version never breaks a decoder.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

class KeyedArchiver {
public:
    void encode(const std::string& key, bool value) { root_[key] = value; }
    void encode(const std::string& key, std::int64_t value) { root_[key] = value; }
    void encode(const std::string& key, int value) { root_[key] = value; }
    void encode(const std::string& key, double value) { root_[key] = value; }
    void encode(const std::string& key, const std::string& value) { root_[key] = value; }
    void encode(const std::string& key, const char* value) { root_[key] = std::string(value); }
    void encode(const std::string& key, const std::vector<std::string>& value) { root_[key] = value; }
    // Any JSON value; a nested archive is encoded as its root().
    void encodeJson(const std::string& key, nlohmann::json value) { root_[key] = std::move(value); }
    void encode(const std::string& key, const KeyedArchiver& nested) { root_[key] = nested.root_; }
    // An absent optional removes the key (nil is not stored).
    template <class T>
    void encode(const std::string& key, const std::optional<T>& value) {
        if (value)
            encode(key, *value);
        else
            root_.erase(key);
    }

    const nlohmann::json& root() const { return root_; }
    // Compact JSON text.
    std::string data() const { return root_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

private:
    nlohmann::json root_ = nlohmann::json::object();
};

class KeyedUnarchiver {
public:
    explicit KeyedUnarchiver(nlohmann::json root);
    // None when the text is not a JSON object.
    static std::optional<KeyedUnarchiver> fromData(std::string_view text);

    bool contains(const std::string& key) const { return root_.contains(key); }
    std::optional<bool> decodeBool(const std::string& key) const;
    // Integers only (no booleans, no fractions).
    std::optional<std::int64_t> decodeInteger(const std::string& key) const;
    // Any number.
    std::optional<double> decodeDouble(const std::string& key) const;
    std::optional<std::string> decodeString(const std::string& key) const;
    // An array of which only the strings are kept; none when the value is not an array.
    std::optional<std::vector<std::string>> decodeStringArray(const std::string& key) const;
    // A nested archive (a JSON object).
    std::optional<KeyedUnarchiver> decodeArchive(const std::string& key) const;
    // The raw value, whatever its type.
    std::optional<nlohmann::json> decodeJson(const std::string& key) const;

    const nlohmann::json& root() const { return root_; }

private:
    const nlohmann::json* find(const std::string& key) const;
    nlohmann::json root_;
};

}  // namespace foundation

#pragma once
// Reading keyed-archive values: a key is taken only when present with the right kind.
#include <nlohmann/json.hpp>

#include <atomic>
#include <string>

namespace kyc_archive {

inline void readBool(const nlohmann::json& archive, const char* key, std::atomic<bool>& into) {
    if (!archive.is_object()) return;
    if (auto it = archive.find(key); it != archive.end() && it->is_boolean()) into = it->get<bool>();
}

inline void readInteger(const nlohmann::json& archive, const char* key, std::atomic<long>& into) {
    if (!archive.is_object()) return;
    if (auto it = archive.find(key); it != archive.end() && it->is_number_integer()) into = it->get<long>();
}

}  // namespace kyc_archive

/*
 * Translates method names to numbers and back through two maps built on first use, the second from
 * the first. Matching is exact: a name in other letter case gives 0, and a combination of bits
 * such as 3 has no name.
 */
#include "sdk/core/network/QVSocketMethod.h"

#include <map>
#include <utility>

namespace {

constexpr std::pair<const char*, QVSocketMethod> kMethods[] = {
    {"loginInfo", QVSocketMethodLoginInfo},
    {"connectionEstablished", QVSocketMethodConnectionEstablished},
    {"updateEvents", QVSocketMethodUpdateEvents},
    {"verificationComplete", QVSocketMethodVerificationComplete},
};

// Both tables come from the one list above; function-local statics are built once, safely.
const std::map<std::string, QVSocketMethod, std::less<>>& byName() {
    static const auto table = [] {
        std::map<std::string, QVSocketMethod, std::less<>> t;
        for (const auto& [name, method] : kMethods) t.emplace(name, method);
        return t;
    }();
    return table;
}

const std::map<unsigned, std::string>& byNumber() {
    static const auto table = [] {
        std::map<unsigned, std::string> t;
        // emplace keeps the first entry, so a number listed twice would keep the alphabetically
        // first of its names.
        for (const auto& [name, method] : byName()) t.emplace(method, name);
        return t;
    }();
    return table;
}

}  // namespace

QVSocketMethod methodFromString(std::optional<std::string_view> name) {
    if (!name) return QVSocketMethodUndefined;
    // The map's std::less<> lets find take the view without building a string.
    auto it = byName().find(*name);
    return it == byName().end() ? QVSocketMethodUndefined : it->second;
}

std::optional<std::string> stringFromMethod(unsigned method) {
    auto it = byNumber().find(method);
    if (it == byNumber().end()) return std::nullopt;
    return it->second;
}

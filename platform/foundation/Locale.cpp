/*
 * Works out the user's language from the environment. The list in LANGUAGE comes first, and
 * current() fills in when that gives no entry, so preferredLanguages() returns at least one.
 */
#include "platform/foundation/Locale.h"

#include "platform/foundation/Environment.h"

namespace foundation {
namespace {

std::string stripEncoding(std::string id) {
    if (const auto p = id.find_first_of(".@"); p != std::string::npos) id.erase(p);
    return id;
}

}  // namespace

Locale Locale::current() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto v = env::get(name); v && !v->empty()) {
            auto id = stripEncoding(*v);
            // Leaves the loop instead of trying the next variable: LC_ALL="C" gives "en_US" even
            // when LANG names another locale.
            if (id.empty() || id == "C" || id == "POSIX") break;
            return Locale(id);
        }
    }
    return Locale("en_US");
}

std::vector<std::string> Locale::preferredLanguages() {
    std::vector<std::string> out;
    if (auto v = env::get("LANGUAGE"); v && !v->empty()) {
        std::string list = *v;
        std::size_t start = 0;
        // With <=, a list ending in a colon yields one last empty item, which is dropped below.
        // "de:en" gives "de", then "en".
        while (start <= list.size()) {
            const auto colon = list.find(':', start);
            auto item =
                stripEncoding(list.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
            if (!item.empty()) out.push_back(item);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    if (out.empty()) out.push_back(current().identifier());
    return out;
}

std::string Locale::languageCode(const std::string& identifier) {
    return identifier.substr(0, identifier.find_first_of("_-"));
}

}  // namespace foundation

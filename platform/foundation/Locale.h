#pragma once
// A locale named by its identifier ("en_US", "ru-RU", "de").
#include <string>
#include <vector>

namespace foundation {

class Locale {
public:
    Locale() = default;
    explicit Locale(std::string identifier) : identifier_(std::move(identifier)) {}

    // The process locale from LC_ALL, LC_MESSAGES or LANG ("en_US.UTF-8" gives "en_US");
    // "en_US" when unset or "C"/"POSIX".
    static Locale current();
    // Languages the user prefers, best first: LANGUAGE ("de:en") else the current locale's identifier.
    static std::vector<std::string> preferredLanguages();

    const std::string& identifier() const { return identifier_; }
    // The part before the first '_' or '-': "ru" for "ru_RU" and "ru-RU"; the whole identifier otherwise.
    std::string languageCode() const { return languageCode(identifier_); }
    static std::string languageCode(const std::string& identifier);

private:
    std::string identifier_;
};

}  // namespace foundation

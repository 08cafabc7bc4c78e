#pragma once

#include <clocale>
#include <string>

// Switches the numeric locale for one test and restores it afterwards.
class LocaleGuard {
public:
    explicit LocaleGuard(const char* name) : previous_(std::setlocale(LC_NUMERIC, nullptr)) {
        active_ = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~LocaleGuard() { std::setlocale(LC_NUMERIC, previous_.c_str()); }
    bool Active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

inline constexpr const char* kCommaLocale = "de_DE.UTF-8";

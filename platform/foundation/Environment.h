#pragma once
// Reading the process environment. Nothing here calls setenv: a switch that code turns on and
// off at run time is an EnvironmentFlag, initialised from the environment once and then kept in
// an atomic, so no thread ever writes the environment while others read it.
#include <atomic>
#include <optional>
#include <string>

namespace foundation {

namespace env {
// The variable's value (possibly empty) or none when absent.
std::optional<std::string> get(const char* name);
// True when present, with any value, also empty.
bool isSet(const char* name);
}  // namespace env

class EnvironmentFlag {
public:
    // `name` must outlive the flag (normally a string literal).
    explicit constexpr EnvironmentFlag(const char* name) : name_(name) {}
    EnvironmentFlag(const EnvironmentFlag&) = delete;
    EnvironmentFlag& operator=(const EnvironmentFlag&) = delete;

    // On first use: whether the variable is present; afterwards the last value set.
    bool value() const;
    void set(bool on) { state_.store(on ? 1 : 0, std::memory_order_release); }
    // Reads the environment again (for tests that change it before the code under test runs).
    void reload() { state_.store(env::isSet(name_) ? 1 : 0, std::memory_order_release); }
    const char* name() const { return name_; }

private:
    const char* name_;
    mutable std::atomic<int> state_{-1};  // -1: not read yet
};

}  // namespace foundation

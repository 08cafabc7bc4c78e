#pragma once
// The tracker's own failure: a name ("TrellidException") and a reason.
#include <stdexcept>
#include <string>

class TrellidException : public std::runtime_error {
public:
    explicit TrellidException(const std::string& reason) : std::runtime_error(reason) {}
    static constexpr const char* name() { return "TrellidException"; }
    const char* reason() const noexcept { return what(); }
};

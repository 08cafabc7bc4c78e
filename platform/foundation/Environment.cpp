/*
 * Copies variables out of the process environment and gives a flag its first value from there,
 * after which the flag's atomic alone decides.
 */
#include "platform/foundation/Environment.h"

#include <cstdlib>

namespace foundation {

std::optional<std::string> env::get(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool env::isSet(const char* name) { return std::getenv(name) != nullptr; }

bool EnvironmentFlag::value() const {
    int s = state_.load(std::memory_order_acquire);
    if (s < 0) {
        // A failed exchange writes the stored value into expected, so that branch returns what
        // set() stored.
        int expected = -1;
        const int fresh = env::isSet(name_) ? 1 : 0;
        // A set() that raced with the first read wins.
        if (state_.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
            s = fresh;
        else
            s = expected;
    }
    return s == 1;
}

}  // namespace foundation

// The message of the runtime error a call throws, for tests that check what a failure says.
#pragma once

#include <stdexcept>
#include <string>

namespace nq::testing {

template <class F>
std::string RuntimeErrorOf(F&& f) {
    try {
        f();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "<no exception>";
}

}  // namespace nq::testing

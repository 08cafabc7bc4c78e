#include "platform/simd/Simd.h"

#include <cstdlib>
#include <cstring>

namespace simd {
namespace detail {

std::atomic<int> state{kUnknown};

namespace {

bool switchedOffByEnvironment() {
    const char* v = std::getenv("QV_SIMD");
    return v && (std::strcmp(v, "off") == 0 || std::strcmp(v, "0") == 0);
}

bool processorHasAvx2() {
#if defined(QV_SIMD_X86)
    __builtin_cpu_init();  // the first question may come from another library's static initialiser
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
    return false;
#endif
}

}  // namespace

int initialise() {
    const int found = (switchedOffByEnvironment() ? 0 : kEnabled) | (processorHasAvx2() ? kAvx2 : 0);
    int expected = kUnknown;
    // A setEnabled() that came first wins; so does the first of two racing first questions.
    return state.compare_exchange_strong(expected, found, std::memory_order_relaxed) ? found : expected;
}

}  // namespace detail

void setEnabled(bool on) {
    int s = detail::current();
    while (!detail::state.compare_exchange_weak(s, on ? (s | detail::kEnabled) : (s & ~detail::kEnabled),
                                                std::memory_order_relaxed)) {
    }
}

}  // namespace simd

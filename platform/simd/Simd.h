#pragma once
// The one spine of vector code: the target attribute of AVX2 functions, one check of the
// processor, and one process-wide switch that sends every kernel to its scalar path.
//
// Vector code compiles only where the compiler targets x86-64 (QV_SIMD_X86). An AVX2 function
// carries QV_TARGET_AVX2 itself (no file is compiled with -mavx2), so header code it calls is never
// compiled for AVX2 and linked into the scalar path. A kernel asks useAvx2() or useSse2() at each
// call and runs its scalar body otherwise, on every processor.
//
// The switch is read once from the environment: QV_SIMD=off (or 0) turns every vector path off.
// It lives in one shared library, so every shared object of the process sees the same value.

#include <atomic>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QV_SIMD_X86 1
#define QV_TARGET_AVX2 __attribute__((target("avx2")))
#define QV_TARGET_AVX2_POPCNT __attribute__((target("avx2,popcnt")))
#endif

namespace simd {

namespace detail {
inline constexpr int kUnknown = -1;
inline constexpr int kEnabled = 1;  // vector paths may run
inline constexpr int kAvx2 = 2;     // the processor has AVX2 and POPCNT
// kUnknown until the first question; then the bits above.
extern std::atomic<int> state;
int initialise();
inline int current() {
    const int s = state.load(std::memory_order_relaxed);
    return s == kUnknown ? initialise() : s;
}
}  // namespace detail

// Whether vector paths may run (QV_SIMD unset, or anything but "off" and "0").
inline bool enabled() { return (detail::current() & detail::kEnabled) != 0; }
// Sets the switch for the whole process; tests use ScalarScope.
void setEnabled(bool on);
// The processor has AVX2 and POPCNT, whatever the switch.
inline bool cpuHasAvx2() { return (detail::current() & detail::kAvx2) != 0; }

// The SSE2 paths run: x86-64 has SSE2 everywhere, so only the switch decides.
inline bool useSse2() {
#if defined(QV_SIMD_X86) && defined(__SSE2__)
    return enabled();
#else
    return false;
#endif
}
// The AVX2 paths run.
inline bool useAvx2() {
#if defined(QV_SIMD_X86)
    return detail::current() == (detail::kEnabled | detail::kAvx2);
#else
    return false;
#endif
}

// Every kernel on its scalar path while it lives; the switch as it was afterwards.
class ScalarScope {
public:
    ScalarScope() : was_(enabled()) { setEnabled(false); }
    ~ScalarScope() { setEnabled(was_); }
    ScalarScope(const ScalarScope&) = delete;
    ScalarScope& operator=(const ScalarScope&) = delete;

private:
    bool was_;
};

}  // namespace simd

// Preloaded under valgrind only: the SIMD library that a video codec loads measures its timer at
// start-up with RDTSCP, which valgrind cannot run on processors that do not announce it. The
// measurement only serves that library's benchmarks.
#include <cstdint>

namespace hwy::platform {
std::uint64_t TimerResolution() { return 1; }
}  // namespace hwy::platform

// Preloaded into the ThreadSanitizer runs: the engine's TBB task groups and OpenCV's parallel
// loops run on the calling thread. Both pools hand work over and back inside uninstrumented
// libraries, so the sanitizer would take every task body for a race with its caller; serial,
// the threads of our own code are what it checks.
#include <tbb/global_control.h>
#include <opencv2/core/utility.hpp>

namespace {
const tbb::global_control oneThread(tbb::global_control::max_allowed_parallelism, 1);

[[gnu::constructor]] void runOpenCVLoopsSerially() { cv::setNumThreads(0); }
}  // namespace

#pragma once
// A way to run independent pieces of one range, on the calling thread or spread over workers
// (internal to the object detector; keeps the thread library out of the classifiers).

#include <cstddef>
#include <functional>

namespace objed::detail {

class ChunkRunner {
public:
    virtual ~ChunkRunner() = default;
    // Calls body(begin, end) for pieces that cover [0, count) once each, in any order and
    // possibly at the same time; returns when all have finished.
    virtual void run(size_t count, const std::function<void(size_t, size_t)>& body) const = 0;
};

}  // namespace objed::detail

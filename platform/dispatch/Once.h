#pragma once
// Once-only initialisation: the first call runs the block, concurrent callers wait for it, later
// calls do nothing. A block that throws leaves the Once unused so the next call tries again.
#include <functional>
#include <mutex>

namespace dispatch {

class Once {
public:
    template <class F>
    void operator()(F&& f) {
        std::call_once(flag_, std::forward<F>(f));
    }

private:
    std::once_flag flag_;
};

}  // namespace dispatch

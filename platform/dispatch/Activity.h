#pragma once
// Work in flight that a test run loop waits for before it calls the process idle or moves
// virtual time. Queued async blocks count by themselves; code that waits on something outside
// the queues (a network transfer, a child process) holds an ActivityToken meanwhile.
#include <chrono>
#include <cstdint>

namespace dispatch {

class ActivityToken {
public:
    ActivityToken();  // begins an activity
    ~ActivityToken();
    ActivityToken(ActivityToken&& other) noexcept : active_(other.active_) { other.active_ = false; }
    ActivityToken& operator=(ActivityToken&& other) noexcept;
    ActivityToken(const ActivityToken&) = delete;
    ActivityToken& operator=(const ActivityToken&) = delete;
    void end();  // ends early; the destructor then does nothing

private:
    bool active_ = true;
};

namespace activity {
void begin();
void end();
int count();
// Wake-ups of whoever drains the main queue: each main-queue post and each activity end
// bumps a generation number; wait() returns once it differs from `seen` or at `deadline`.
std::uint64_t generation();
void notify();
bool wait(std::uint64_t seen, std::chrono::steady_clock::time_point deadline);
}  // namespace activity

}  // namespace dispatch

// The threaded sound output over a fake device: chunks in order, and an end that a stalled device
// write holds up for at most the deadline.
#include <gtest/gtest.h>

#include "platform/av/detail/AudioDevice.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

namespace av {
namespace {

using namespace std::chrono_literals;

// What the device saw, shared with the test beyond the device's life.
struct DeviceLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::int64_t> played;   // chunk times
    std::promise<void> entered;         // the first write began
    std::shared_future<void> release;   // the first write returns once this is ready (at most 10 s)
    std::atomic<bool> timedOut{false};  // ... or when 10 s have passed
    std::promise<void> gone;            // the device was released
};

struct FakeDevice final : detail::AudioDevice {
    explicit FakeDevice(std::shared_ptr<DeviceLog> l) : log(std::move(l)) {}
    ~FakeDevice() override { log->gone.set_value(); }
    void play(const AudioChunk& chunk) override {
        bool first = false;
        {
            std::lock_guard lock(log->mutex);
            first = log->played.empty();
            log->played.push_back(chunk.micros);
        }
        log->changed.notify_all();
        if (!first || !log->release.valid()) return;
        log->entered.set_value();
        log->timedOut = log->release.wait_for(10s) == std::future_status::timeout;
    }
    std::shared_ptr<DeviceLog> log;
};

AudioChunk chunk(std::int64_t micros, int rate = 44100) {
    return AudioChunk{.micros = micros, .sampleRate = rate, .channels = 1, .samples = std::vector<std::int16_t>(441)};
}

TEST(AudioOutput, ChunksOfTheDevicesFormatArePlayedInOrderAndTheEndReleasesTheDevice) {
    auto log = std::make_shared<DeviceLog>();
    auto gone = log->gone.get_future();
    auto output = detail::makeThreadedAudioOutput(std::make_unique<FakeDevice>(log), 44100, 1);
    for (const auto& c : {chunk(0), chunk(10'000, 48000), chunk(20'000), chunk(30'000)}) output->write(c);
    {
        std::unique_lock lock(log->mutex);
        EXPECT_TRUE(log->changed.wait_for(lock, 10s, [&] { return log->played.size() == 3; }));
        EXPECT_EQ(log->played, (std::vector<std::int64_t>{0, 20'000, 30'000})) << "another rate is dropped";
    }
    output.reset();
    // The end waited for the thread: the device is released by the time it returns.
    EXPECT_EQ(gone.wait_for(0s), std::future_status::ready);
}

TEST(AudioOutput, ADeviceWriteThatStallsHoldsUpTheEndForTheDeadlineOnly) {
    auto log = std::make_shared<DeviceLog>();
    std::promise<void> release;
    log->release = release.get_future().share();
    auto gone = log->gone.get_future();
    auto output = detail::makeThreadedAudioOutput(std::make_unique<FakeDevice>(log), 44100, 1, 50ms);
    output->write(chunk(0));
    ASSERT_EQ(log->entered.get_future().wait_for(10s), std::future_status::ready);
    output.reset();
    // The end came back with the write still stalled: a join would have waited the 10 s out.
    EXPECT_EQ(gone.wait_for(0s), std::future_status::timeout) << "the stalled thread still holds the device";
    // Once the write returns, the thread left behind ends and releases the device.
    release.set_value();
    EXPECT_EQ(gone.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(log->timedOut) << "the end waited for the stalled write";
}

}  // namespace
}  // namespace av

#pragma once
// A sound device behind an output that feeds it from a thread of its own. Private to platform/av.
#include "platform/av/AudioOutput.h"

#include <chrono>
#include <memory>

namespace av::detail {

// Plays chunks; a write may block until the device has room (or for good, on a device that stalls).
class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual void play(const AudioChunk& chunk) = 0;
};

// How long an output's end waits for a device write in progress.
inline constexpr std::chrono::milliseconds kAudioJoinDeadline{2000};

// An output that hands its chunks to `device` in order on its own thread, in the device's format
// only (other chunks are dropped). Its end waits at most `joinDeadline` for a write in progress;
// a thread still in one is left behind holding the device, which it releases once the write returns.
std::unique_ptr<AudioOutput> makeThreadedAudioOutput(std::unique_ptr<AudioDevice> device, int sampleRate, int channels,
                                                     std::chrono::milliseconds joinDeadline = kAudioJoinDeadline);

}  // namespace av::detail

#pragma once
// Where a player's sound goes: interleaved 16-bit samples handed over in order, each chunk with
// its time in the movie. The system output plays them on the desktop's sound device.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace av {

struct AudioChunk {
    std::int64_t micros = 0;  // time of the first sample from the start of the movie
    int sampleRate = 0;
    int channels = 0;
    std::vector<std::int16_t> samples;  // interleaved, channels per sample frame

    std::int64_t durationMicros() const {
        return channels && sampleRate ? static_cast<std::int64_t>(samples.size() / channels) * 1'000'000 / sampleRate
                                      : 0;
    }
};

class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Queues the chunk to be played after those before it; never blocks the caller.
    virtual void write(AudioChunk chunk) = 0;
    // Drops what is queued and not yet played (a pause, a restart).
    virtual void stop() = 0;
};

// Makes the output for a movie's sound (rate, channels); none: the movie plays without sound.
using AudioOutputMaker = std::function<std::unique_ptr<AudioOutput>(int sampleRate, int channels)>;

// The desktop's sound device (PulseAudio, else ALSA's default device) when a desktop session is
// running and a device opens; none otherwise (headless runs, tests, a machine without sound).
std::unique_ptr<AudioOutput> openSystemAudioOutput(int sampleRate, int channels);

}  // namespace av

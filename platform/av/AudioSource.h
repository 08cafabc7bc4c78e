#pragma once
// Where a microphone's sound comes from: mono float samples in [-1, 1] at kAudioSampleRate,
// pulled by the movie output as its pictures arrive. A WAV file plays from its start each
// time a recording begins (silence after its end); a capture device (PulseAudio or ALSA through
// libavdevice) is read on its own thread and hands out what it heard since the recording began.
#include "platform/foundation/Error.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace av {

inline constexpr int kAudioSampleRate = 44100;

class AudioSource {
public:
    virtual ~AudioSource();
    // A recording begins: a file starts again, a device drops what it heard before.
    virtual void beginCapture() = 0;
    // Appends exactly `count` samples to `out`; a device that heard fewer pads with silence.
    // False when the source has broken down (a closed device).
    virtual bool read(std::size_t count, std::vector<float>& out, foundation::Error* error) = 0;
    virtual std::string name() const = 0;
};

// A 16-bit PCM WAV file (any rate and channel count; mixed to mono and resampled). The file is
// read again at each beginCapture(), so a host may replace it between recordings. Fails
// (nullptr and `error`) when the file is missing or not 16-bit PCM.
std::unique_ptr<AudioSource> makeWavFileAudioSource(const std::filesystem::path& file,
                                                    foundation::Error* error = nullptr);
// A steady sine tone (tests).
std::unique_ptr<AudioSource> makeToneAudioSource(double hertz = 440.0, double amplitude = 0.3);
// A capture device through libavdevice: `format` "pulse" or "alsa", `device` its name
// ("default"). Fails when the input format is not built in or the device cannot be opened.
std::unique_ptr<AudioSource> makeCaptureDeviceAudioSource(const std::string& format, const std::string& device,
                                                          foundation::Error* error = nullptr);
// From a one-line description: "wav:PATH", "tone[:HZ]", "pulse[:DEVICE]", "alsa[:DEVICE]".
std::unique_ptr<AudioSource> makeAudioSource(std::string_view description, foundation::Error* error = nullptr);

// Reads a 16-bit PCM WAV file as mono samples at kAudioSampleRate.
bool readWavFile(const std::filesystem::path& file, std::vector<float>& samples, foundation::Error* error);

}  // namespace av

#pragma once
// Movie files through the FFmpeg libraries: a writer that encodes BGRA frames with their times,
// and a reader that decodes a file's video track back into BGRA frames. Private to platform/av.
#include "platform/av/AudioOutput.h"
#include "platform/av/Frame.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace av::detail {

struct MovieWriterOptions {
    std::string container = "mov";  // muxer name: "mov" or "mp4"
    bool preferH264 = false;        // H.264 when an encoder is present, else MPEG-4 part 2
    int width = 0;                  // even sizes; frames of another size are scaled
    int height = 0;
    std::int64_t bitRate = 4'000'000;
    bool fastStart = false;  // index at the front of the file
    bool audio = false;      // a mono AAC track at kAudioSampleRate fed by writeAudio()
    int frameRate = 30;      // the camera's nominal rate, frames a second
    // A camera's recording: ticks of the rate that no frame came for (up to two seconds) repeat
    // the previous picture, so the movie keeps the camera's rate.
    bool fillLeftOutFrames = false;
};

class MovieWriter {
public:
    // Fails (nullptr and `error`) when the file cannot be made or no encoder takes the options.
    static std::unique_ptr<MovieWriter> open(const std::filesystem::path& file, const MovieWriterOptions& options,
                                             foundation::Error* error);
    ~MovieWriter();
    MovieWriter(const MovieWriter&) = delete;
    MovieWriter& operator=(const MovieWriter&) = delete;

    // `micros` is the frame's time from the start of the movie, stamped to the nearest frame of
    // the nominal rate; a frame whose stamp does not grow takes the next one.
    bool write(const Frame& frame, std::int64_t micros, foundation::Error* error);
    // Mono samples in [-1, 1] that follow the ones written before (only with `audio`).
    bool writeAudio(const float* samples, std::size_t count, foundation::Error* error);
    std::int64_t audioSamplesWritten() const;
    // Flushes the encoder and closes the file; the error of the first failure, if any.
    std::optional<foundation::Error> finish();
    std::int64_t framesWritten() const;

    struct Impl;

private:
    explicit MovieWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The sound track of a movie as mono samples at kAudioSampleRate; false (and `error`) when the
// file cannot be read or has no sound.
bool readMovieAudio(const std::filesystem::path& file, std::vector<float>& samples, foundation::Error* error);

// The containers a movie may come in (the names of FFmpeg's movie demuxer).
inline constexpr const char* kMovieFormats = "mov,mp4,m4a,3gp,3g2,mj2";
// The largest picture a movie may have, in pixels (4096 x 4096).
inline constexpr std::int64_t kMaximumMoviePixels = 4096LL * 4096;

class MovieReader {
public:
    // A movie in one of kMovieFormats from a local file, its pictures at most kMaximumMoviePixels;
    // anything else is refused with the error.
    static std::unique_ptr<MovieReader> open(const std::filesystem::path& file, foundation::Error* error);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    int width() const;
    int height() const;
    // Clockwise quarter turns that show the pictures upright (the track's display matrix).
    int quarterTurns() const;
    bool hasAudio() const;
    // The next frame and its time in microseconds; false at the end or on a broken file.
    bool next(Frame& frame, std::int64_t& micros);
    // Decodes the sound track as well from now on (16-bit, at most two channels, the track's own
    // rate); false when there is none or no decoder for it. A sound packet that does not decode
    // is skipped: the pictures go on.
    bool decodeAudio();
    // The sound decoded while reading pictures, in order; emptied by the call.
    std::vector<AudioChunk> takeAudio();
    // Why next() stopped when it was not the end of the movie (a read or decode error).
    std::optional<foundation::Error> error() const;

    struct Impl;

private:
    explicit MovieReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace av::detail

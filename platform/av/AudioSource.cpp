/*
 * Produces mono float sound for a recording from a decoded WAV file, a computed sine or a live
 * capture device. makeAudioSource picks the kind from a text description and hands over to the
 * matching factory; the file and device factories return null with an error when they cannot
 * deliver. A recording calls beginCapture() first and then read() repeatedly. The file and tone
 * sources work in the calling thread, while the device source shares a mutex-guarded buffer
 * between its own reader thread and read().
 */
#include "platform/av/AudioSource.h"

#include "platform/av/AVError.h"
#include "platform/av/detail/LibavHandles.h"
#include "platform/dispatch/Clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <numbers>
#include <thread>

namespace av {

AudioSource::~AudioSource() = default;

namespace {

// The error pointer may be null; the failure then shows only in the caller's return value.
void fail(foundation::Error* error, int code, const std::string& what) {
    if (error) *error = avError(code, what);
}

// Going through unsigned char keeps bytes of 0x80 and above from turning negative, and the top
// byte is widened first because shifting it by 24 could overflow an int. Bytes 44 AC 00 00 give 68
// + 172 * 256 = 44100.
std::uint32_t le32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t{u[3]} << 24);
}
std::uint16_t le16(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

// Linear interpolation from `rate` to kAudioSampleRate.
std::vector<float> resampled(const std::vector<float>& in, int rate) {
    if (rate == kAudioSampleRate || in.empty()) return in;
    // The step is the distance in input samples between two outputs. At 22050 Hz it is 0.5, so 3
    // samples become 6 and out[1] lies halfway between in[0] and in[1]. The rate must be positive,
    // which readWavFile's range check ensures.
    const double step = double(rate) / kAudioSampleRate;
    const auto count = static_cast<std::size_t>(double(in.size()) / step);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double at = double(i) * step;
        const auto k = static_cast<std::size_t>(at);
        const double f = at - double(k);
        const float a = in[std::min(k, in.size() - 1)];
        // The last outputs can reach past the end: with 3 samples at step 0.5, i = 5 lands at 2.5,
        // and k + 1 = 3 is held at index 2, repeating the final sample.
        const float b = in[std::min(k + 1, in.size() - 1)];
        out[i] = static_cast<float>(a + (b - a) * f);
    }
    return out;
}

// Holds the whole file decoded in memory, so read() touches no disk; position_ is the next sample
// to hand out and never passes samples_.size().
class WavFileSource final : public AudioSource {
public:
    WavFileSource(std::filesystem::path file, std::vector<float> samples)
        : file_(std::move(file)), samples_(std::move(samples)) {}
    void beginCapture() override {
        std::vector<float> fresh;
        foundation::Error ignored;
        // A file replaced by one that cannot be read keeps the sound read before.
        if (readWavFile(file_, fresh, &ignored)) samples_ = std::move(fresh);
        position_ = 0;
    }
    bool read(std::size_t count, std::vector<float>& out, foundation::Error*) override {
        // The comparison comes first because the unsigned subtraction must not wrap. With 1000
        // samples, position 900 and a count of 300, take is 100 and the other 200 samples are
        // zeros.
        const std::size_t take = position_ < samples_.size() ? std::min(count, samples_.size() - position_) : 0;
        out.insert(out.end(), samples_.begin() + static_cast<std::ptrdiff_t>(position_),
                   samples_.begin() + static_cast<std::ptrdiff_t>(position_ + take));
        out.insert(out.end(), count - take, 0.0f);
        position_ += take;
        return true;
    }
    std::string name() const override { return "wav:" + file_.string(); }

private:
    std::filesystem::path file_;
    std::vector<float> samples_;
    std::size_t position_ = 0;
};

// n_ counts samples across reads, so the sine continues without a jump at the boundary between two
// calls; beginCapture() returns it to phase zero.
class ToneSource final : public AudioSource {
public:
    ToneSource(double hertz, double amplitude) : hertz_(hertz), amplitude_(amplitude) {}
    void beginCapture() override { n_ = 0; }
    bool read(std::size_t count, std::vector<float>& out, foundation::Error*) override {
        for (std::size_t i = 0; i < count; ++i, ++n_)
            out.push_back(static_cast<float>(amplitude_ *
                                             std::sin(2 * std::numbers::pi * hertz_ * double(n_) / kAudioSampleRate)));
        return true;
    }
    std::string name() const override { return "tone:" + std::to_string(static_cast<int>(hertz_)); }

private:
    double hertz_;
    double amplitude_;
    std::uint64_t n_ = 0;
};

using InputDeleter = detail::FormatInputDeleter;

// Reads 16-bit mono packets of a libavdevice input on its own thread into a bounded buffer. The
// reads do not block (a device without sound answers "again") and the input's interrupt callback
// answers the stop, so the thread ends soon after it is asked to; one stuck in a read anyway is
// left behind after kJoinDeadline, holding only its own state.
class DeviceSource final : public AudioSource {
public:
    static constexpr auto kJoinDeadline = std::chrono::seconds(2);
    static constexpr auto kSilenceLimit = std::chrono::seconds(1);

    // Takes ownership of the opened input. Flags, callback and lastSound are set before the thread
    // starts, since run() uses the input without a lock. The thread's copy of the shared pointer
    // keeps State alive even if this object goes first, and lastSound starts at now so that the
    // silence limit counts from here.
    DeviceSource(std::string label, AVFormatContext* input) : state_(std::make_shared<State>()) {
        state_->label = std::move(label);
        input->flags |= AVFMT_FLAG_NONBLOCK;
        // The raw State pointer stays valid for the callback because State itself owns the input.
        // Returning 1 asks libavformat to give up a blocking operation.
        input->interrupt_callback = {[](void* s) { return static_cast<State*>(s)->stop.load() ? 1 : 0; }, state_.get()};
        state_->input.reset(input);
        state_->lastSound = dispatch::Clock::shared()->now();
        thread_ = std::thread([s = state_] { run(*s); });
    }
    ~DeviceSource() override {
        // The flag is set before waiting, so both the loop condition and the interrupt callback
        // can see it while this thread sleeps on the condition variable.
        state_->stop = true;
        std::unique_lock lock(state_->mutex);
        // The predicate covers a thread that finished before the wait began, whose notification
        // has already passed.
        const bool ended = state_->ended.wait_for(lock, kJoinDeadline, [&] { return state_->finished; });
        lock.unlock();
        // One of the two must happen: destroying a std::thread that is still joinable terminates
        // the program.
        if (ended)
            thread_.join();
        else
            thread_.detach();
    }
    // Restarting lastSound gives the device a full second to deliver before read() reports a
    // stall. broken is left as it is, so a device that has ended still fails at the next read.
    void beginCapture() override {
        std::lock_guard lock(state_->mutex);
        state_->buffer.clear();
        state_->lastSound = dispatch::Clock::shared()->now();
    }
    bool read(std::size_t count, std::vector<float>& out, foundation::Error* error) override {
        State& s = *state_;
        std::lock_guard lock(s.mutex);
        // Sound heard before the breakdown is handed out first. With 300 samples left and a count
        // of 1024, this read succeeds with 724 zeros added, and the next one fails.
        if (s.broken && s.buffer.empty()) {
            fail(error, kAVErrorDeviceNotConnected, "The microphone " + s.label + " stopped delivering sound");
            return false;
        }
        // Quiet sound is sound; none at all for this long is a device that stalled.
        if (s.buffer.empty() && dispatch::Clock::shared()->now() - s.lastSound > kSilenceLimit) {
            fail(error, kAVErrorDeviceNotConnected,
                 "The microphone " + s.label + " delivered no sound for over a second");
            return false;
        }
        const std::size_t take = std::min(count, s.buffer.size());
        out.insert(out.end(), s.buffer.begin(), s.buffer.begin() + static_cast<std::ptrdiff_t>(take));
        s.buffer.erase(s.buffer.begin(), s.buffer.begin() + static_cast<std::ptrdiff_t>(take));
        out.insert(out.end(), count - take, 0.0f);
        return true;
    }
    std::string name() const override { return state_->label; }

private:
    // Everything the two threads share. The mutex guards buffer, lastSound, broken and finished;
    // stop is atomic because the interrupt callback reads it without the lock. label and input are
    // set before the thread starts, and from then on only run() reads from input.
    struct State {
        std::string label;
        std::unique_ptr<AVFormatContext, InputDeleter> input;
        std::mutex mutex;
        std::condition_variable ended;
        std::deque<float> buffer;
        dispatch::TimePoint lastSound{};
        // Set together with finished when run() ends, but for different readers: broken tells
        // read() that no more sound will come, finished tells the destructor that it can join.
        bool broken = false;
        bool finished = false;
        std::atomic<bool> stop{false};
    };

    // The thread's body: reads packets, mixes each frame to one sample and appends it to the
    // buffer. Without a packet or a stream the loop is skipped and the source counts as broken at
    // once.
    static void run(State& state) {
        const detail::PacketPtr owner(av_packet_alloc());
        AVPacket* packet = owner.get();
        AVFormatContext* input = state.input.get();
        const AVStream* stream = input->nb_streams > 0 ? input->streams[0] : nullptr;
        // At least one channel, because the count is a divisor below.
        const int channels = stream ? std::max(1, stream->codecpar->ch_layout.nb_channels) : 1;
        while (!state.stop && packet && stream) {
            const int r = av_read_frame(input, packet);
            if (r == AVERROR(EAGAIN)) {
                // A short pause keeps an idle device from spinning the thread, and stop is checked
                // again after it.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            // Other errors, including the end of the input, finish the thread; there is no retry.
            if (r < 0) break;
            const auto frames = static_cast<std::size_t>(packet->size) / (2 * channels);
            {
                // The lock is taken only after av_read_frame returns, so a slow device does not
                // hold up read().
                std::lock_guard lock(state.mutex);
                for (std::size_t i = 0; i < frames; ++i) {
                    float sum = 0;
                    for (int c = 0; c < channels; ++c) {
                        std::int16_t s;
                        std::memcpy(&s, packet->data + (i * channels + c) * 2, 2);
                        sum += float(s) / 32768.0f;
                    }
                    state.buffer.push_back(sum / float(channels));
                }
                // A packet too small for one whole frame does not count as sound and leaves the
                // stall timer running.
                if (frames > 0) state.lastSound = dispatch::Clock::shared()->now();
                // Keep at most ten seconds when nobody reads.
                const std::size_t cap = 10 * kAudioSampleRate;
                // The oldest samples go first: the cap is 441000, so a buffer of 442000 loses its
                // first 1000.
                if (state.buffer.size() > cap)
                    state.buffer.erase(state.buffer.begin(),
                                       state.buffer.begin() + static_cast<std::ptrdiff_t>(state.buffer.size() - cap));
            }
            // Drops the packet's data before the same AVPacket is filled again; otherwise each
            // packet read would leak its buffer.
            av_packet_unref(packet);
        }
        // An ordinary stop passes here too. finished changes under the mutex, so the destructor
        // cannot miss the notification between checking its predicate and going to sleep.
        std::lock_guard lock(state.mutex);
        state.broken = true;
        state.finished = true;
        state.ended.notify_all();
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace

// Walks the RIFF chunks until the first "data" chunk, using the format read from an earlier "fmt "
// chunk. samples is assigned only on success, so a failed call leaves the caller's vector
// untouched.
bool readWavFile(const std::filesystem::path& file, std::vector<float>& samples, foundation::Error* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        fail(error, kAVErrorInvalidSourceMedia, "Cannot read the sound file " + file.string());
        return false;
    }
    char header[12];
    if (!in.read(header, 12) || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) {
        fail(error, kAVErrorInvalidSourceMedia, file.string() + " is not a WAV file");
        return false;
    }
    int channels = 0, rate = 0, bits = 0, format = 0;
    for (;;) {
        char chunk[8];
        if (!in.read(chunk, 8)) break;
        const std::uint32_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The fields read below end at byte 16, so a shorter chunk cannot hold them; the upper
            // bound limits the allocation a damaged size could cause. Leaving the loop ends in the
            // "no sound data" error.
            if (size < 16 || size > 1024) break;
            std::vector<char> fmt(size);
            if (!in.read(fmt.data(), size)) break;
            format = le16(fmt.data());
            channels = le16(fmt.data() + 2);
            rate = static_cast<int>(le32(fmt.data() + 4));
            bits = le16(fmt.data() + 14);
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // The values are still zero if no "fmt " chunk came before, so such a file is refused
            // here too.
            if (format != 1 || bits != 16 || channels < 1 || channels > 8 || rate < 8000 || rate > 192000) {
                fail(error, kAVErrorInvalidSourceMedia, file.string() + " is not 16-bit PCM sound");
                return false;
            }
            // espeak-ng and other streaming writers leave the size open (0 or all ones); a size
            // is never trusted beyond what the file holds.
            std::vector<char> data;
            std::error_code ec;
            const auto fileSize = std::filesystem::file_size(file, ec);
            const auto here = static_cast<std::uintmax_t>(std::max<std::streamoff>(in.tellg(), 0));
            // Bytes left after the chunk header. If the file's size cannot be learned this is 0,
            // and a chunk with a stated size then yields no samples.
            const std::uintmax_t held = ec || fileSize < here ? 0 : fileSize - here;
            if (size == 0 || size == 0xFFFFFFFFu) {
                data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } else {
                // A stated size of 1000 with 400 bytes left allocates and reads 400; gcount() then
                // trims the vector to what really arrived.
                data.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(size, held)));
                in.read(data.data(), static_cast<std::streamsize>(data.size()));
                data.resize(static_cast<std::size_t>(in.gcount()));
            }
            // A partial frame at the end is dropped: 10 bytes of stereo make 10 / 4 = 2 frames and
            // the last 2 bytes are ignored.
            const std::size_t frames = data.size() / (2 * static_cast<std::size_t>(channels));
            std::vector<float> mono(frames);
            for (std::size_t i = 0; i < frames; ++i) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) {
                    std::int16_t s;
                    std::memcpy(&s, data.data() + (i * channels + c) * 2, 2);
                    // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1;
                    // averaging the channels afterwards keeps the mix in that range.
                    sum += float(s) / 32768.0f;
                }
                mono[i] = sum / float(channels);
            }
            samples = resampled(mono, rate);
            return true;
        } else {
            // RIFF pads odd chunks to an even length, so a chunk of 5 bytes is skipped as 6;
            // without this the next header would be read one byte early.
            in.seekg(size + (size & 1), std::ios::cur);
        }
    }
    fail(error, kAVErrorInvalidSourceMedia, file.string() + " has no sound data");
    return false;
}

// Decoding here reports a bad file at creation, since beginCapture() has no way to return an
// error.
std::unique_ptr<AudioSource> makeWavFileAudioSource(const std::filesystem::path& file, foundation::Error* error) {
    std::vector<float> samples;
    if (!readWavFile(file, samples, error)) return nullptr;
    return std::make_unique<WavFileSource>(file, std::move(samples));
}

std::unique_ptr<AudioSource> makeToneAudioSource(double hertz, double amplitude) {
    return std::make_unique<ToneSource>(hertz, amplitude);
}

std::unique_ptr<AudioSource> makeCaptureDeviceAudioSource(const std::string& format, const std::string& device,
                                                          foundation::Error* error) {
    static std::once_flag once;
    // Registration runs once per process, even when several threads create devices together.
    std::call_once(once, [] { avdevice_register_all(); });
    const AVInputFormat* input = av_find_input_format(format.c_str());
    if (!input) {
        fail(error, kAVErrorDeviceNotConnected, "No " + format + " sound input in this build");
        return nullptr;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "sample_rate", std::to_string(kAudioSampleRate).c_str(), 0);
    av_dict_set(&options, "channels", "1", 0);
    AVFormatContext* raw = nullptr;
    const int r = avformat_open_input(&raw, device.c_str(), input, &options);
    // The open call leaves unused options in the dictionary, so it is freed on success and failure
    // alike.
    av_dict_free(&options);
    // A failed open frees its context itself, so nothing needs closing on this path.
    if (r < 0 || !raw) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(r, text, sizeof text);
        fail(error, kAVErrorDeviceNotConnected,
             "Cannot open the " + format + " microphone \"" + device + "\": " + text);
        return nullptr;
    }
    const AVStream* stream = raw->nb_streams > 0 ? raw->streams[0] : nullptr;
    // The options above are only requests, so the result is checked. run() reads two-byte samples
    // and device sound is not resampled, hence both conditions; the channel count is free because
    // run() mixes channels down.
    if (!stream || stream->codecpar->codec_id != AV_CODEC_ID_PCM_S16LE ||
        stream->codecpar->sample_rate != kAudioSampleRate) {
        // No DeviceSource owns the context yet, so it is closed here.
        avformat_close_input(&raw);
        fail(error, kAVErrorDeviceNotConnected, "The " + format + " microphone gives no 16-bit sound at 44100 Hz");
        return nullptr;
    }
    return std::make_unique<DeviceSource>(format + ":" + device, raw);
}

std::unique_ptr<AudioSource> makeAudioSource(std::string_view description, foundation::Error* error) {
    // Only the first colon splits, so "alsa:hw:1,0" gives the kind "alsa" and the device "hw:1,0".
    // Without a colon the whole text is the kind and rest stays empty.
    const auto colon = description.find(':');
    const std::string kind(description.substr(0, colon));
    const std::string rest =
        colon == std::string_view::npos ? std::string() : std::string(description.substr(colon + 1));
    if (kind == "wav" && !rest.empty()) return makeWavFileAudioSource(rest, error);
    if (kind == "tone") {
        double hertz = 440.0;
        if (!rest.empty()) {
            try {
                hertz = std::stod(rest);
            } catch (const std::exception&) {
                // Text that is no number becomes a frequency the range check refuses, so
                // "tone:abc" ends in the unknown microphone error below.
                hertz = -1;
            }
        }
        // The limit is half the sample rate, 22050 Hz; a sine at or above it cannot be represented
        // by these samples.
        if (hertz > 0 && hertz < kAudioSampleRate / 2) return makeToneAudioSource(hertz);
    }
    if (kind == "pulse" || kind == "alsa")
        return makeCaptureDeviceAudioSource(kind, rest.empty() ? "default" : rest, error);
    fail(error, kAVErrorInvalidSourceMedia, "Unknown microphone \"" + std::string(description) + "\"");
    return nullptr;
}

}  // namespace av

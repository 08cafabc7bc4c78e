/*
 * Plays 16-bit sound on a desktop device without making the caller wait for it.
 * openSystemAudioOutput wraps the first device that opens in a ThreadedOutput, whose write only
 * queues chunks; a worker thread takes them out in order and makes the blocking device call. The
 * queue, the flags and the device sit in a State owned jointly by the output and its worker, so
 * the worker can outlive the output.
 */
#include "platform/av/AudioOutput.h"

#include "platform/av/detail/AudioDevice.h"
#include "platform/av/detail/LibavHandles.h"
#include "platform/ui/services/DesktopServices.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace av {
namespace {

using detail::PacketDeleter;

// A sound device of libavdevice written as a muxer of raw 16-bit samples; its writes block until
// the device has room.
class LibavDevice final : public detail::AudioDevice {
public:
    static std::unique_ptr<LibavDevice> open(const char* device, const char* name, int rate, int channels) {
        const AVOutputFormat* format = av_guess_format(device, nullptr, nullptr);
        if (!format) return nullptr;
        AVFormatContext* c = nullptr;
        if (avformat_alloc_output_context2(&c, format, nullptr, name) < 0 || !c) return nullptr;
        // From here the object owns the context, so each early return below frees it through the
        // destructor.
        std::unique_ptr<LibavDevice> out(new LibavDevice(c, rate, channels));
        AVStream* s = avformat_new_stream(c, nullptr);
        if (!s || !out->packet_) return nullptr;
        s->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        // Picks the byte order of the machine, since play copies the samples as they lie in
        // memory.
        s->codecpar->codec_id = AV_NE(AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S16LE);
        s->codecpar->format = AV_SAMPLE_FMT_S16;
        s->codecpar->sample_rate = rate;
        av_channel_layout_default(&s->codecpar->ch_layout, channels);
        s->time_base = AVRational{1, rate};
        if (avformat_write_header(c, nullptr) < 0) return nullptr;
        // Set only after the header is written, because libavformat allows a trailer only after a
        // successful header.
        out->opened_ = true;
        return out;
    }
    ~LibavDevice() override {
        if (opened_) av_write_trailer(context_);
        avformat_free_context(context_);
    }

    void play(const AudioChunk& chunk) override {
        const int bytes = static_cast<int>(chunk.samples.size() * sizeof(std::int16_t));
        // An empty chunk or a failed allocation sends nothing and leaves the sample clock where it
        // was.
        if (bytes == 0 || av_new_packet(packet_.get(), bytes) < 0) return;
        std::memcpy(packet_->data, chunk.samples.data(), static_cast<std::size_t>(bytes));
        AVStream* s = context_->streams[0];
        packet_->stream_index = 0;
        // Writing the header may change the stream's time base, so times are converted from sample
        // frames. At 48000 Hz and a time base of 1/1000000, 24000 frames become 500000.
        packet_->pts = packet_->dts = av_rescale_q(written_, AVRational{1, rate_}, s->time_base);
        const auto frames = static_cast<std::int64_t>(chunk.samples.size()) / channels_;
        packet_->duration = av_rescale_q(frames, AVRational{1, rate_}, s->time_base);
        // Counts frames, not samples: 2048 samples in 2 channels add 1024. The count advances even
        // if the write below fails.
        written_ += frames;
        av_write_frame(context_, packet_.get());  // a device that fails drops the chunk
        // av_write_frame does not take over the packet's data, so it is released here before the
        // packet is reused.
        av_packet_unref(packet_.get());
    }

private:
    LibavDevice(AVFormatContext* context, int rate, int channels)
        : context_(context), rate_(rate), channels_(channels), packet_(av_packet_alloc()) {}

    AVFormatContext* context_;
    const int rate_;
    const int channels_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    bool opened_ = false;
    std::int64_t written_ = 0;  // sample frames sent to the device
};

class ThreadedOutput final : public AudioOutput {
public:
    ThreadedOutput(std::unique_ptr<detail::AudioDevice> device, int rate, int channels,
                   std::chrono::milliseconds joinDeadline)
        : state_(std::make_shared<State>()), rate_(rate), channels_(channels), joinDeadline_(joinDeadline) {
        state_->device = std::move(device);
        // The thread holds its own reference to the state and not to this object, which is what
        // makes detaching it possible. The device is put in place before the thread starts.
        thread_ = std::thread([s = state_] { run(*s); });
    }
    ~ThreadedOutput() override {
        std::unique_lock lock(state_->mutex);
        state_->quit = true;
        state_->queue.clear();
        state_->wake.notify_all();
        // Waiting releases the mutex, which the worker needs to see quit and to set finished. The
        // deadline bounds how long destruction can take when a device write hangs.
        const bool ended = state_->ended.wait_for(lock, joinDeadline_, [&] { return state_->finished; });
        lock.unlock();
        if (ended)
            thread_.join();
        else
            thread_.detach();  // stuck in a device write; it releases the device when that returns
    }

    void write(AudioChunk chunk) override {
        if (chunk.sampleRate != rate_ || chunk.channels != channels_) return;  // the device's format only
        {
            std::lock_guard lock(state_->mutex);
            state_->queue.push_back(std::move(chunk));
        }
        state_->wake.notify_one();
    }

    // A chunk the worker has already taken out still plays to its end.
    void stop() override {
        std::lock_guard lock(state_->mutex);
        state_->queue.clear();
    }

private:
    struct State {
        std::unique_ptr<detail::AudioDevice> device;
        std::mutex mutex;
        std::condition_variable wake;
        std::condition_variable ended;
        std::deque<AudioChunk> queue;
        bool quit = false;
        bool finished = false;
    };

    static void run(State& state) {
        for (;;) {
            AudioChunk chunk;
            {
                std::unique_lock lock(state.mutex);
                state.wake.wait(lock, [&] { return state.quit || !state.queue.empty(); });
                // Tested before the queue, so quitting does not play out what is left.
                if (state.quit) break;
                chunk = std::move(state.queue.front());
                state.queue.pop_front();
            }
            // Runs without the mutex, so write and stop are not held up while the device blocks.
            state.device->play(chunk);
        }
        std::lock_guard lock(state.mutex);
        // Set under the mutex, so the destructor cannot miss it between testing the flag and going
        // to sleep.
        state.finished = true;
        state.ended.notify_all();
    }

    std::shared_ptr<State> state_;
    const int rate_;
    const int channels_;
    const std::chrono::milliseconds joinDeadline_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioOutput> detail::makeThreadedAudioOutput(std::unique_ptr<AudioDevice> device, int sampleRate,
                                                             int channels, std::chrono::milliseconds joinDeadline) {
    return std::make_unique<ThreadedOutput>(std::move(device), sampleRate, channels, joinDeadline);
}

std::unique_ptr<AudioOutput> openSystemAudioOutput(int sampleRate, int channels) {
    // A bad format or a missing desktop session is turned away before any device library is
    // registered.
    if (sampleRate <= 0 || channels <= 0 || !ui::hasDesktopSession()) return nullptr;
    static std::once_flag once;
    // Registers the devices once per process, even when several threads open outputs at the same
    // time.
    std::call_once(once, [] { avdevice_register_all(); });
    auto device = LibavDevice::open("pulse", "QuorvaneKYC movie", sampleRate, channels);
    if (!device) device = LibavDevice::open("alsa", "default", sampleRate, channels);
    if (!device) return nullptr;
    return detail::makeThreadedAudioOutput(std::move(device), sampleRate, channels);
}

}  // namespace av

#include "platform/av/AudioOutput.h"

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

struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// A sound device of libavdevice written as a muxer of raw 16-bit samples. Device writes block
// until the device has room, so they run on the output's own thread.
class DeviceOutput final : public AudioOutput {
public:
    static std::unique_ptr<DeviceOutput> open(const char* device, const char* name, int rate, int channels) {
        const AVOutputFormat* format = av_guess_format(device, nullptr, nullptr);
        if (!format) return nullptr;
        AVFormatContext* c = nullptr;
        if (avformat_alloc_output_context2(&c, format, nullptr, name) < 0 || !c) return nullptr;
        std::unique_ptr<DeviceOutput> out(new DeviceOutput(c, rate, channels));
        AVStream* s = avformat_new_stream(c, nullptr);
        if (!s) return nullptr;
        s->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        s->codecpar->codec_id = AV_NE(AV_CODEC_ID_PCM_S16BE, AV_CODEC_ID_PCM_S16LE);
        s->codecpar->format = AV_SAMPLE_FMT_S16;
        s->codecpar->sample_rate = rate;
        av_channel_layout_default(&s->codecpar->ch_layout, channels);
        s->time_base = AVRational{1, rate};
        if (avformat_write_header(c, nullptr) < 0) return nullptr;
        out->opened_ = true;
        out->thread_ = std::thread([o = out.get()] { o->run(); });
        return out;
    }

    ~DeviceOutput() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (opened_) av_write_trailer(context_);
        avformat_free_context(context_);
    }

    void write(AudioChunk chunk) override {
        if (chunk.sampleRate != rate_ || chunk.channels != channels_) return;  // the device's format only
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(chunk));
        }
        wake_.notify_one();
    }

    void stop() override {
        std::lock_guard lock(mutex_);
        queue_.clear();
    }

private:
    DeviceOutput(AVFormatContext* context, int rate, int channels)
        : context_(context), rate_(rate), channels_(channels) {}

    void run() {
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        for (;;) {
            AudioChunk chunk;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
                if (quit_) return;
                chunk = std::move(queue_.front());
                queue_.pop_front();
            }
            const int bytes = static_cast<int>(chunk.samples.size() * sizeof(std::int16_t));
            if (!packet || bytes == 0 || av_new_packet(packet.get(), bytes) < 0) continue;
            std::memcpy(packet->data, chunk.samples.data(), static_cast<std::size_t>(bytes));
            AVStream* s = context_->streams[0];
            packet->stream_index = 0;
            packet->pts = packet->dts = av_rescale_q(written_, AVRational{1, rate_}, s->time_base);
            packet->duration = av_rescale_q(static_cast<std::int64_t>(chunk.samples.size()) / channels_,
                                            AVRational{1, rate_}, s->time_base);
            written_ += static_cast<std::int64_t>(chunk.samples.size()) / channels_;
            av_write_frame(context_, packet.get());  // a device that fails drops the chunk
            av_packet_unref(packet.get());
        }
    }

    AVFormatContext* context_;
    const int rate_;
    const int channels_;
    bool opened_ = false;
    std::int64_t written_ = 0;  // sample frames sent to the device
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<AudioChunk> queue_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<AudioOutput> openSystemAudioOutput(int sampleRate, int channels) {
    if (sampleRate <= 0 || channels <= 0 || !ui::hasDesktopSession()) return nullptr;
    static std::once_flag once;
    std::call_once(once, [] { avdevice_register_all(); });
    if (auto out = DeviceOutput::open("pulse", "QuorvaneKYC movie", sampleRate, channels)) return out;
    if (auto out = DeviceOutput::open("alsa", "default", sampleRate, channels)) return out;
    return nullptr;
}

}  // namespace av

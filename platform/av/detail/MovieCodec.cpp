/*
 * Writes BGRA pictures and mono sound into a movie file through FFmpeg, and reads movies back as
 * BGRA pictures and 16-bit sound chunks. On the writing side pictures and samples go to their
 * encoders, the finished packets are drained into the muxer at once, and finish() must come last
 * to flush the encoders and write the index. On the reading side next() pulls packets until a
 * picture comes out; sound packets met on the way are decoded if decodeAudio() was called before,
 * and wait for takeAudio(). A separate function loads a whole sound track as mono floats.
 */
#include "platform/av/detail/MovieCodec.h"

#include "platform/av/detail/LibavHandles.h"

#include "platform/av/AVError.h"
#include "platform/av/AudioSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace av::detail {

namespace {

// Movies are the applicant's recordings: the file is made readable by the user only before the
// muxer opens it (which keeps the mode), also when a file with a wider mode was there.
bool createPrivateFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open() counts only for a file it creates, so this call is what narrows a
    // file that was already there. The descriptor is closed below whether or not it succeeds.
    const bool ok = ::fchmod(fd, 0600) == 0;
    return ::close(fd) == 0 && ok;
}

std::string libError(int code) {
    // av_strerror writes a generic text for a code it does not know, so the message is filled in
    // that case too.
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Failures come back as errors; the libraries' own console lines would only repeat them.
void quietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

void fail(foundation::Error* error, int code, const std::string& what) {
    // A null `error` means the caller does not want the reason; the failure itself is told by the
    // caller's return value.
    if (error) *error = avError(code, what);
}

// A mono AAC track for the samples the caller writes.
template <class Impl>
bool openAudio(Impl& impl, foundation::Error* error) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder) {
        fail(error, kAVErrorUnknown, "No sound encoder");
        return false;
    }
    // The stream belongs to the format context and is freed with it, so a plain pointer is kept.
    impl.audioStream = avformat_new_stream(impl.format.get(), nullptr);
    impl.audioCodec.reset(avcodec_alloc_context3(encoder));
    impl.audioFrame.reset(av_frame_alloc());
    if (!impl.audioStream || !impl.audioCodec || !impl.audioFrame) {
        fail(error, kAVErrorUnknown, "Out of memory");
        return false;
    }
    AVCodecContext* a = impl.audioCodec.get();
    // Planar float with one channel puts the samples in a single plane, which lets encodeAudio()
    // fill a frame with one memcpy.
    a->sample_fmt = AV_SAMPLE_FMT_FLTP;
    a->sample_rate = kAudioSampleRate;
    av_channel_layout_default(&a->ch_layout, 1);
    a->bit_rate = 64'000;
    // One tick is one sample, so a sound frame's time stamp is simply the number of samples sent
    // before it.
    a->time_base = AVRational{1, a->sample_rate};
    // Containers with this flag keep the codec's setup data in their header and not in the
    // packets. The encoder has to know before it is opened.
    if (impl.format->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(a, encoder, nullptr);
    if (r < 0) {
        fail(error, kAVErrorUnknown, "Opening the sound encoder failed: " + libError(r));
        return false;
    }
    // Copied after opening, because opening is what fills in the encoder's setup data.
    avcodec_parameters_from_context(impl.audioStream->codecpar, a);
    impl.audioStream->time_base = a->time_base;
    AVFrame* f = impl.audioFrame.get();
    f->format = a->sample_fmt;
    f->sample_rate = a->sample_rate;
    // A frame size of 0 means the encoder takes any count; 1024 is then used, the same fallback as
    // in audioFrameSize().
    f->nb_samples = a->frame_size > 0 ? a->frame_size : 1024;
    av_channel_layout_copy(&f->ch_layout, &a->ch_layout);
    if ((r = av_frame_get_buffer(f, 0)) < 0) {
        fail(error, kAVErrorUnknown, "Out of memory");
        return false;
    }
    return true;
}

// A BGRA picture in a buffer FFmpeg allocates: swscale's vector code reads and writes whole
// vectors past a row's end, so its buffers take the library's own alignment and padding.
bool ensureBgraFrame(std::unique_ptr<AVFrame, FrameDeleter>& frame, int width, int height) {
    // The buffer is kept while the size stays the same. A change of size, or a buffer that cannot
    // be made writable, leads to a new frame below.
    if (frame && frame->width == width && frame->height == height && av_frame_make_writable(frame.get()) >= 0)
        return true;
    frame.reset(av_frame_alloc());
    if (!frame) return false;
    frame->format = AV_PIX_FMT_BGRA;
    frame->width = width;
    frame->height = height;
    // An alignment of 0 leaves the choice to FFmpeg, so linesize may exceed width * 4 and callers
    // have to copy row by row.
    return av_frame_get_buffer(frame.get(), 0) >= 0;
}

// The frame and packet every coder works through.
template <class Impl>
bool allocateFrameAndPacket(Impl& impl, foundation::Error* error) {
    impl.frame.reset(av_frame_alloc());
    impl.packet.reset(av_packet_alloc());
    if (impl.frame && impl.packet) return true;
    fail(error, kAVErrorUnknown, "Out of memory");
    return false;
}

}  // namespace

// State of one movie being written. Both stream pointers refer to objects owned by `format` and
// are valid as long as it is. `frame` keeps the last converted picture between calls, which
// write() relies on to repeat it.
struct MovieWriter::Impl {
    std::unique_ptr<AVFormatContext, FormatOutputDeleter> format;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    std::unique_ptr<SwsContext, SwsDeleter> scaler;
    std::unique_ptr<AVFrame, FrameDeleter> source;  // the caller's pixels, padded for swscale
    AVStream* stream = nullptr;
    // The sound track, when asked for: samples wait in `pending` until an encoder frame is full.
    std::unique_ptr<AVCodecContext, CodecDeleter> audioCodec;
    std::unique_ptr<AVFrame, FrameDeleter> audioFrame;
    AVStream* audioStream = nullptr;
    std::int64_t audioSamples = 0;  // sent to the encoder
    std::vector<float> pending;
    // -1 stands for no picture yet; it makes tick 0 free for the first one.
    std::int64_t lastPts = -1;  // in frames
    int frameRate = 30;
    bool fillLeftOut = false;
    std::int64_t written = 0;
    bool finished = false;
    // Kept for finish(), which reports it even if the caller ignored the error when it happened;
    // writeAudio() refuses samples once it is set.
    std::optional<foundation::Error> firstError;

    // Takes packets until the encoder wants more input (EAGAIN) or is fully flushed (EOF), and
    // both count as success. Since each successful send is followed by a drain, the encoder does
    // not fill up and refuse the next frame.
    bool drain(AVCodecContext* coder, AVStream* target, std::int64_t defaultDuration, foundation::Error* error) {
        for (;;) {
            const int r = avcodec_receive_packet(coder, packet.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return note(error, r, "Encoding failed");
            // The fallback is in encoder ticks, so it has to be set before the rescaling.
            if (packet->duration == 0) packet->duration = defaultDuration;
            // The muxer may choose another clock than the one asked for when the header is
            // written. If it chose 1/15360, picture 2 at 30 frames a second goes out with time
            // stamp 1024.
            av_packet_rescale_ts(packet.get(), coder->time_base, target->time_base);
            packet->stream_index = target->index;
            // The muxer holds packets back as needed to put sound and pictures in time order, and
            // takes over the packet's reference; the unref that follows then finds an empty
            // packet.
            const int w = av_interleaved_write_frame(format.get(), packet.get());
            av_packet_unref(packet.get());
            if (w < 0) return note(error, w, "Writing the movie failed");
        }
    }
    bool drain(foundation::Error* error) { return drain(codec.get(), stream, 1, error); }

    std::size_t audioFrameSize() const {
        return static_cast<std::size_t>(audioCodec->frame_size > 0 ? audioCodec->frame_size : 1024);
    }
    // Sends `count` pending samples (a whole encoder frame, or a short last one) to the encoder.
    bool encodeAudio(std::size_t count, foundation::Error* error) {
        AVFrame* f = audioFrame.get();
        // The frame holds one encoder frame of samples and no more.
        if (count > audioFrameSize() || count > pending.size()) return note(error, AVERROR(EINVAL), "Audio buffer");
        // The encoder may still hold the buffer of the previous frame; in that case this gives the
        // frame a new one, so that the copy below does not change sound already sent.
        int r = av_frame_make_writable(f);
        if (r < 0) return note(error, r, "Audio buffer");
        // A short count comes only from finish(), as the last frame. That order matters: a
        // replacement buffer is sized by nb_samples, so a full frame after a short one might not
        // fit.
        f->nb_samples = static_cast<int>(count);
        std::memcpy(f->data[0], pending.data(), count * sizeof(float));
        f->pts = audioSamples;
        // Counted and removed before the send, so samples whose send fails are not sent a second
        // time.
        audioSamples += static_cast<std::int64_t>(count);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(count));
        if ((r = avcodec_send_frame(audioCodec.get(), f)) < 0) return note(error, r, "Encoding the sound failed");
        return drain(audioCodec.get(), audioStream, static_cast<std::int64_t>(count), error);
    }
    bool flushAudioFrames(foundation::Error* error) {
        // With frames of 1024 samples, 2500 pending ones give two frames and leave 452 waiting for
        // the next call.
        const auto frameSize = audioFrameSize();
        while (pending.size() >= frameSize)
            if (!encodeAudio(frameSize, error)) return false;
        return true;
    }

    // Returns false in each case so that callers can report and leave in one statement. The first
    // error stays recorded, while `error` receives the current one.
    bool note(foundation::Error* error, int code, const std::string& what) {
        const auto e = avError(kAVErrorUnknown, what + ": " + libError(code));
        if (!firstError) firstError = e;
        if (error) *error = e;
        return false;
    }
};

MovieWriter::MovieWriter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MovieWriter::~MovieWriter() {
    // A writer dropped before finish() leaves a file without its index; close it all the same.
    if (impl_ && !impl_->finished && impl_->format && impl_->format->pb) avio_closep(&impl_->format->pb);
}

std::unique_ptr<MovieWriter> MovieWriter::open(const std::filesystem::path& file, const MovieWriterOptions& options,
                                               foundation::Error* error) {
    quietLibraries();
    // The encoder gets YUV 4:2:0 pictures, whose colour planes have half the width and half the
    // height, hence the even sizes.
    if (options.width <= 0 || options.height <= 0 || options.width % 2 || options.height % 2) {
        fail(error, kAVErrorUnknown, "Movie size must be positive and even");
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    AVFormatContext* raw = nullptr;
    int r = avformat_alloc_output_context2(&raw, nullptr, options.container.c_str(), file.c_str());
    if (r < 0 || !raw) {
        fail(error, kAVErrorUnknown, "No muxer for \"" + options.container + "\"");
        return nullptr;
    }
    // From here the context is owned by impl and is released on each early return; `raw` remains
    // as a shorthand.
    impl->format.reset(raw);

    const AVCodec* encoder = options.preferH264 ? avcodec_find_encoder_by_name("libx264") : nullptr;
    // Without libx264 in the FFmpeg build, or when H.264 is not preferred, the MPEG-4 encoder is
    // used.
    if (!encoder) encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!encoder) {
        fail(error, kAVErrorUnknown, "No video encoder");
        return nullptr;
    }
    impl->stream = avformat_new_stream(raw, nullptr);
    impl->codec.reset(avcodec_alloc_context3(encoder));
    if (!impl->stream || !impl->codec) {
        fail(error, kAVErrorUnknown, "Out of memory");
        return nullptr;
    }
    AVCodecContext* c = impl->codec.get();
    c->width = options.width;
    c->height = options.height;
    // One tick of the stream's clock is one frame at the camera's rate: a player or a decoder
    // then reads that rate back, and no two frames share a time stamp.
    const int rate = options.frameRate > 0 ? options.frameRate : 30;
    impl->frameRate = rate;
    impl->fillLeftOut = options.fillLeftOutFrames;
    c->time_base = AVRational{1, rate};
    c->framerate = AVRational{rate, 1};
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->bit_rate = options.bitRate;
    c->gop_size = 30;
    c->max_b_frames = 0;  // packets in presentation order: each packet's duration is its frame's
    c->thread_count = 1;
    if (raw->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The preset is a private option of libx264, so it is set for that encoder alone.
    if (std::strcmp(encoder->name, "libx264") == 0) av_opt_set(c->priv_data, "preset", "veryfast", 0);
    if ((r = avcodec_open2(c, encoder, nullptr)) < 0) {
        fail(error, kAVErrorUnknown, "Opening the encoder failed: " + libError(r));
        return nullptr;
    }
    // Has to follow avcodec_open2, which produces the setup data the muxer writes into the header.
    avcodec_parameters_from_context(impl->stream->codecpar, c);
    impl->stream->time_base = c->time_base;
    impl->stream->avg_frame_rate = c->framerate;
    impl->stream->r_frame_rate = c->framerate;
    if (options.audio && !openAudio(*impl, error)) return nullptr;

    // First step that touches the disk. The encoders are already open, so a failure in their setup
    // leaves a movie previously stored under this name as it was; this call empties it.
    if (!createPrivateFile(file)) {
        fail(error, kAVErrorUnknown, "Cannot write " + file.string() + ": " + std::strerror(errno));
        return nullptr;
    }
    if ((r = avio_open(&raw->pb, file.c_str(), AVIO_FLAG_WRITE)) < 0) {
        fail(error, kAVErrorUnknown, "Cannot write " + file.string() + ": " + libError(r));
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return nullptr;
    }
    // From here on a failure leaves no file behind.
    const auto abandon = [&](const std::string& what) {
        fail(error, kAVErrorUnknown, what);
        // Closes the file and frees the context before the file is removed; `raw` must not be used
        // after this.
        impl.reset();
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return nullptr;
    };
    AVDictionary* muxOptions = nullptr;
    // Has the muxer move the index to the front of the file when the trailer is written, so that
    // playback can start before the whole file has arrived.
    if (options.fastStart) av_dict_set(&muxOptions, "movflags", "+faststart", 0);
    r = avformat_write_header(raw, &muxOptions);
    // The header call leaves options it did not use in the dictionary, so it is freed on success
    // and failure alike.
    av_dict_free(&muxOptions);
    if (r < 0) return abandon("Writing the movie header failed: " + libError(r));
    if (!allocateFrameAndPacket(*impl, error)) return abandon("Out of memory");
    impl->frame->format = c->pix_fmt;
    impl->frame->width = c->width;
    impl->frame->height = c->height;
    // The picture buffer is allocated once, at the movie's size; write() scales each picture into
    // it.
    if ((r = av_frame_get_buffer(impl->frame.get(), 0)) < 0) return abandon("Out of memory");
    return std::unique_ptr<MovieWriter>(new MovieWriter(std::move(impl)));
}

bool MovieWriter::write(const Frame& frame, std::int64_t micros, foundation::Error* error) {
    Impl& m = *impl_;
    if (m.finished) {
        fail(error, kAVErrorUnknown, "The movie is closed");
        return false;
    }
    // A buffer longer than the picture needs is accepted; a shorter one would make the copy below
    // read past its end.
    if (frame.empty() || frame.bgra.size() < static_cast<size_t>(frame.stride()) * frame.height) {
        fail(error, kAVErrorInvalidSourceMedia, "Empty or short frame");
        return false;
    }
    AVCodecContext* c = m.codec.get();
    // The capture time on the frame clock; a frame that would share its tick with the previous one
    // takes the next.
    std::int64_t pts = (micros * m.frameRate + 500'000) / 1'000'000;
    // Encoder time stamps must rise. At 30 frames a second, times of 33,333 and 40,000
    // microseconds both round to tick 1, so the second picture moves to tick 2.
    if (pts <= m.lastPts) pts = m.lastPts + 1;
    int r = 0;
    // Ticks the camera left out (a late frame dropped) show the previous picture again, so that the
    // movie keeps the camera's rate; a longer pause stays a pause.
    if (m.fillLeftOut && m.lastPts >= 0 && pts - m.lastPts <= 2 * m.frameRate)
        for (std::int64_t t = m.lastPts + 1; t < pts; ++t) {
            // The frame still holds the previous picture, since the new one is converted further
            // down; only its time stamp changes. With lastPts 10 and pts 13, ticks 11 and 12 are
            // filled. At 30 frames a second a step of more than 60 ticks is left as a pause.
            m.frame->pts = t;
            if ((r = avcodec_send_frame(c, m.frame.get())) < 0) return m.note(error, r, "Encoding failed");
            if (!m.drain(error)) return false;
        }
    // sws_getCachedContext returns the old converter if the sizes and formats match and otherwise
    // frees it and makes a new one. Ownership is released first because of that; a plain reset
    // with the old pointer still held would free it twice.
    m.scaler.reset(sws_getCachedContext(m.scaler.release(), frame.width, frame.height, AV_PIX_FMT_BGRA, c->width,
                                        c->height, c->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!m.scaler) return m.note(error, AVERROR(EINVAL), "No pixel converter");
    // The encoder may still refer to the previous picture's buffer, so this has to come before the
    // conversion overwrites it.
    r = av_frame_make_writable(m.frame.get());
    if (r < 0) return m.note(error, r, "Frame buffer");
    if (!ensureBgraFrame(m.source, frame.width, frame.height)) return m.note(error, AVERROR(ENOMEM), "Frame buffer");
    // Copied by rows, as the padded rows of the source frame can be longer than the caller's.
    av_image_copy_plane(m.source->data[0], m.source->linesize[0], frame.bgra.data(), frame.stride(), frame.stride(),
                        frame.height);
    sws_scale(m.scaler.get(), m.source->data, m.source->linesize, 0, frame.height, m.frame->data, m.frame->linesize);
    // Moved on before the send, so a picture the encoder refuses still uses up its tick.
    m.lastPts = pts;
    m.frame->pts = pts;
    if ((r = avcodec_send_frame(c, m.frame.get())) < 0) return m.note(error, r, "Encoding failed");
    if (!m.drain(error)) return false;
    ++m.written;
    return true;
}

std::optional<foundation::Error> MovieWriter::finish() {
    Impl& m = *impl_;
    // A repeated call changes nothing and gives the same answer as the first.
    if (m.finished) return m.firstError;
    m.finished = true;
    foundation::Error ignored;
    // A null frame tells the encoder that no more pictures come, so it gives out the packets it
    // still holds. `ignored` just satisfies the parameter: note() has already kept the first
    // error.
    if (avcodec_send_frame(m.codec.get(), nullptr) >= 0) m.drain(&ignored);
    if (m.audioCodec) {
        // The sound lasts as long as the pictures: a short tail is padded, a long one cut.
        const std::int64_t end = m.lastPts < 0 ? 0 : (m.lastPts + 1) * kAudioSampleRate / m.frameRate;
        // Samples sent plus samples waiting. For 90 pictures at 30 a second lastPts is 89 and
        // `end` is three seconds of samples; without a picture `end` is 0.
        const std::int64_t have = m.audioSamples + static_cast<std::int64_t>(m.pending.size());
        if (have < end) m.pending.insert(m.pending.end(), static_cast<std::size_t>(end - have), 0.0f);
        // Only waiting samples can be cut. If more than `end` were already sent, the difference is
        // negative and the limit of 0 empties the list.
        if (have > end) m.pending.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, end - m.audioSamples)));
        // After a write error the rest of the sound is dropped: the movie is broken already, and
        // what is left pending may be more than one encoder frame.
        if (m.flushAudioFrames(&ignored) && (m.pending.empty() || m.encodeAudio(m.pending.size(), &ignored)) &&
            avcodec_send_frame(m.audioCodec.get(), nullptr) >= 0)
            m.drain(m.audioCodec.get(), m.audioStream, m.audioFrame->nb_samples, &ignored);
        m.pending.clear();
    }
    // Comes after both encoders are flushed and before the file is closed, because it writes the
    // packets the muxer still holds and then the index.
    const int r = av_write_trailer(m.format.get());
    if (r < 0) m.note(&ignored, r, "Writing the movie index failed");
    // avio_closep also nulls the pointer, which keeps the context's deleter from closing the file
    // again.
    if (m.format->pb) avio_closep(&m.format->pb);
    return m.firstError;
}

// Counts the pictures given to write(); repeats put in for left-out ticks are not included.
std::int64_t MovieWriter::framesWritten() const { return impl_->written; }

bool MovieWriter::writeAudio(const float* samples, std::size_t count, foundation::Error* error) {
    Impl& m = *impl_;
    if (m.finished || !m.audioCodec) {
        fail(error, kAVErrorUnknown, m.finished ? "The movie is closed" : "The movie has no sound track");
        return false;
    }
    // Once a write has failed the movie is lost; sound is not kept for it.
    if (m.firstError) {
        if (error) *error = *m.firstError;
        return false;
    }
    // Any number of samples may be passed. After a successful call, less than one encoder frame is
    // left waiting.
    m.pending.insert(m.pending.end(), samples, samples + count);
    return m.flushAudioFrames(error);
}

// Samples that wait for a full encoder frame are included, so until finish() pads or cuts the
// track this is what writeAudio() has accepted.
std::int64_t MovieWriter::audioSamplesWritten() const {
    return impl_->audioSamples + static_cast<std::int64_t>(impl_->pending.size());
}

// Decodes the whole track into memory, averages its channels to one and converts it to
// kAudioSampleRate. `samples` is replaced only once decoding is over, so a failure leaves the
// caller's data alone.
bool readMovieAudio(const std::filesystem::path& file, std::vector<float>& samples, foundation::Error* error) {
    quietLibraries();
    AVFormatContext* raw = nullptr;
    int r = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    if (r < 0) {
        fail(error, kAVErrorInvalidSourceMedia, "Cannot open " + file.string() + ": " + libError(r));
        return false;
    }
    // Ownership starts here because avformat_open_input frees the context itself when it fails.
    std::unique_ptr<AVFormatContext, FormatInputDeleter> format(raw);
    if ((r = avformat_find_stream_info(raw, nullptr)) < 0) {
        fail(error, kAVErrorInvalidSourceMedia, "Unreadable movie: " + libError(r));
        return false;
    }
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) {
        fail(error, kAVErrorInvalidSourceMedia, "The movie has no sound track");
        return false;
    }
    std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), raw->streams[index]->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        fail(error, kAVErrorInvalidSourceMedia, "Cannot decode the sound");
        return false;
    }
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!frame || !packet) {
        fail(error, kAVErrorUnknown, "Out of memory");
        return false;
    }
    std::vector<float> mono;
    // Empties the decoder after each packet, so that it has room for the next one.
    const auto take = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            const AVFrame* f = frame.get();
            // At least one channel is assumed, which keeps the average below from dividing by
            // zero.
            const int channels = std::max(1, f->ch_layout.nb_channels);
            const auto fmt = static_cast<AVSampleFormat>(f->format);
            for (int i = 0; i < f->nb_samples; ++i) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) {
                    // Planar formats have one array per channel; packed ones have a single array
                    // with the channels side by side, so stereo sample 5 of channel 1 is at index
                    // 11. 16-bit values are scaled to the float range, -16384 becoming -0.5. Other
                    // formats add nothing and come out as silence.
                    switch (fmt) {
                        case AV_SAMPLE_FMT_FLTP:
                            sum += reinterpret_cast<const float*>(f->extended_data[c])[i];
                            break;
                        case AV_SAMPLE_FMT_FLT:
                            sum += reinterpret_cast<const float*>(f->extended_data[0])[i * channels + c];
                            break;
                        case AV_SAMPLE_FMT_S16P:
                            sum += reinterpret_cast<const std::int16_t*>(f->extended_data[c])[i] / 32768.0f;
                            break;
                        case AV_SAMPLE_FMT_S16:
                            sum +=
                                reinterpret_cast<const std::int16_t*>(f->extended_data[0])[i * channels + c] / 32768.0f;
                            break;
                        default:
                            break;
                    }
                }
                // The average keeps the mix within the range of its channels: 0.5 and -0.1 give
                // 0.2.
                mono.push_back(sum / float(channels));
            }
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(raw, packet.get()) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        take();
    }
    // A null packet marks the end and makes the decoder give out the frames it held back.
    avcodec_send_packet(codec.get(), nullptr);
    take();
    const int rate = codec->sample_rate > 0 ? codec->sample_rate : kAudioSampleRate;
    if (rate == kAudioSampleRate) {
        samples = std::move(mono);
    } else {
        samples.clear();
        // Source samples per output sample: a track at twice the wanted rate gives a step of 2.
        const double step = double(rate) / kAudioSampleRate;
        // The bound keeps k + 1 inside the track; a track of fewer than two samples gives an empty
        // result.
        for (double at = 0; at + 1 < double(mono.size()); at += step) {
            const auto k = static_cast<std::size_t>(at);
            // Linear interpolation between neighbours: at 2.5, with 0.2 and 0.4 at positions 2 and
            // 3, the result is 0.3.
            samples.push_back(static_cast<float>(mono[k] + (mono[k + 1] - mono[k]) * (at - double(k))));
        }
    }
    return true;
}

// State of one movie being read, shared by next() and decodeAudio(). A set audioCodec is the sign
// that sound is wanted; until then next() passes over sound packets.
struct MovieReader::Impl {
    std::unique_ptr<AVFormatContext, FormatInputDeleter> format;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec;
    std::unique_ptr<AVFrame, FrameDeleter> frame;
    std::unique_ptr<AVPacket, PacketDeleter> packet;
    std::unique_ptr<SwsContext, SwsDeleter> scaler;
    std::unique_ptr<AVFrame, FrameDeleter> bgra;  // swscale's padded output, copied into the caller's frame
    int streamIndex = -1;
    int quarterTurns = 0;
    AVRational timeBase{1, 1};
    std::int64_t start = 0;
    // Set once the end of the file has been told to the decoder; `ended` follows later, when the
    // decoder has given out its last picture.
    bool flushed = false;
    bool ended = false;
    bool hasAudio = false;
    std::optional<foundation::Error> error;
    std::int64_t packetsListed = 0;  // by the container's index, when it has one
    std::int64_t packetsRead = 0;
    // The sound track, once decodeAudio() is called.
    int audioIndex = -1;
    std::unique_ptr<AVCodecContext, CodecDeleter> audioCodec;
    std::unique_ptr<AVFrame, FrameDeleter> audioFrame;
    std::unique_ptr<SwrContext, SwrDeleter> resampler;
    AVRational audioTimeBase{1, 1};
    std::int64_t audioStart = 0;
    int audioChannels = 0;
    std::vector<AudioChunk> audio;

    // Sends a sound packet (nullptr: the end) and keeps what it decodes.
    void decodeAudioPacket(const AVPacket* packet) {
        // A sound packet the decoder refuses is skipped without an error, so bad sound does not
        // stop the pictures.
        if (avcodec_send_packet(audioCodec.get(), packet) < 0) return;
        while (avcodec_receive_frame(audioCodec.get(), audioFrame.get()) == 0) {
            const AVFrame* f = audioFrame.get();
            AudioChunk chunk;
            chunk.sampleRate = f->sample_rate;
            chunk.channels = audioChannels;
            // On the pictures' clock: times from the start of the video track.
            const std::int64_t ts = f->best_effort_timestamp == AV_NOPTS_VALUE ? audioStart : f->best_effort_timestamp;
            // With pictures starting at 0.5 seconds, sound stamped 0.75 gets 250,000 microseconds.
            // Sound from before the first picture is set to 0.
            chunk.micros = std::max<std::int64_t>(0, av_rescale_q(ts, audioTimeBase, AVRational{1, 1'000'000}) -
                                                         av_rescale_q(start, timeBase, AVRational{1, 1'000'000}));
            // Room past the samples for the converter's vector stores.
            chunk.samples.resize(static_cast<std::size_t>(f->nb_samples) * audioChannels + 64);
            auto* out = reinterpret_cast<std::uint8_t*>(chunk.samples.data());
            // The converter has the same sample rate on both sides, so room for as many samples as
            // came in is enough.
            const int n = swr_convert(resampler.get(), &out, f->nb_samples,
                                      const_cast<const std::uint8_t**>(f->extended_data), f->nb_samples);
            av_frame_unref(audioFrame.get());
            if (n <= 0) continue;
            // Cuts the spare room off again: 1024 stereo samples need 2112 values during the
            // conversion and keep 2048.
            chunk.samples.resize(static_cast<std::size_t>(n) * audioChannels);
            audio.push_back(std::move(chunk));
        }
    }

    bool failed(int code, const std::string& what) {
        // The first failure is kept for error(); the false returned here becomes the result of
        // next().
        if (!error) error = avError(kAVErrorInvalidSourceMedia, what + ": " + libError(code));
        return false;
    }
};

MovieReader::MovieReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MovieReader::~MovieReader() = default;

std::unique_ptr<MovieReader> MovieReader::open(const std::filesystem::path& file, foundation::Error* error) {
    quietLibraries();
    auto impl = std::make_unique<Impl>();
    AVFormatContext* raw = nullptr;
    // Movies come from the service: read as the movie container alone, from the local file
    // alone (no other demuxer, no reference to another file or address inside it).
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kMovieFormats, 0);
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    // Options the call used are removed from the dictionary, and the rest is freed right after it,
    // whatever the result.
    int r = avformat_open_input(&raw, file.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (r < 0) {
        fail(error, kAVErrorInvalidSourceMedia, "Cannot open " + file.string() + ": " + libError(r));
        return nullptr;
    }
    impl->format.reset(raw);
    // Picture sizes are checked before anything is decoded (where the container tells them), and
    // the decoders of the probe refuse larger pictures.
    const auto tooLarge = [&] {
        // Run before the probe on the sizes in the file's header and again after it, as the probe
        // can find sizes the header lacked. The product is taken in 64 bits so that large sides
        // cannot overflow it.
        for (unsigned i = 0; i < raw->nb_streams; ++i) {
            const AVCodecParameters* p = raw->streams[i]->codecpar;
            if (p->codec_type == AVMEDIA_TYPE_VIDEO &&
                static_cast<std::int64_t>(p->width) * p->height > kMaximumMoviePixels) {
                fail(error, kAVErrorInvalidSourceMedia,
                     "The movie's pictures are too large (" + std::to_string(p->width) + " x " +
                         std::to_string(p->height) + ")");
                return true;
            }
        }
        return false;
    };
    if (tooLarge()) return nullptr;
    // The probe expects one dictionary for each stream known at this point. They are separate
    // objects, so each is filled and freed on its own.
    std::vector<AVDictionary*> streamOptions(raw->nb_streams, nullptr);
    for (auto& o : streamOptions) av_dict_set_int(&o, "max_pixels", kMaximumMoviePixels, 0);
    r = avformat_find_stream_info(raw, streamOptions.empty() ? nullptr : streamOptions.data());
    for (auto& o : streamOptions) av_dict_free(&o);
    // Asked before the probe's own result, so that an oversized picture is reported as such even
    // when the probe failed.
    if (tooLarge()) return nullptr;
    if (r < 0) {
        fail(error, kAVErrorInvalidSourceMedia, "Unreadable movie: " + libError(r));
        return nullptr;
    }
    const AVCodec* decoder = nullptr;
    impl->streamIndex = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (impl->streamIndex < 0 || !decoder) {
        fail(error, kAVErrorInvalidSourceMedia, "The movie has no video track");
        return nullptr;
    }
    impl->hasAudio = av_find_best_stream(raw, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
    const AVStream* stream = raw->streams[impl->streamIndex];
    impl->timeBase = stream->time_base;
    impl->start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // Stays 0 when the container gives no count; next() then cannot tell a file that was cut
    // short.
    impl->packetsListed = std::max<std::int64_t>(stream->nb_frames, 0);
    if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
            av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        // The matrix's angle is counter-clockwise, rounded here to the nearest quarter turn.
        const double clockwise = -av_display_rotation_get(matrix);
        // A matrix without a usable angle gives NaN and leaves 0 turns. Otherwise the result is 0
        // to 3 clockwise turns: 90 degrees gives 1, and -90 gives -1, which the added 4 turns into
        // 3.
        if (std::isfinite(clockwise))
            impl->quarterTurns = ((static_cast<int>(std::lround(clockwise / 90.0)) % 4) + 4) % 4;
    }
    impl->codec.reset(avcodec_alloc_context3(decoder));
    if (impl->codec) impl->codec->max_pixels = kMaximumMoviePixels;  // a picture that grows later too
    // A size the container does not tell is the probe's: its decoders refuse pictures over the limit.
    if (stream->codecpar->width <= 0 || stream->codecpar->height <= 0) {
        fail(error, kAVErrorInvalidSourceMedia, "The movie's pictures are too large or have no size");
        return nullptr;
    }
    // The parameters are copied before the size test and the opening, since both work on the
    // values in the context.
    if (!impl->codec || avcodec_parameters_to_context(impl->codec.get(), stream->codecpar) < 0 ||
        static_cast<std::int64_t>(impl->codec->width) * impl->codec->height > kMaximumMoviePixels ||
        (r = avcodec_open2(impl->codec.get(), decoder, nullptr)) < 0) {
        fail(error, kAVErrorInvalidSourceMedia, "Cannot decode the movie");
        return nullptr;
    }
    if (!allocateFrameAndPacket(*impl, error)) return nullptr;
    return std::unique_ptr<MovieReader>(new MovieReader(std::move(impl)));
}

// Width and height are those of the stored picture; next() does not turn pictures, so a caller has
// to apply quarterTurns() itself.
int MovieReader::width() const { return impl_->codec->width; }
int MovieReader::quarterTurns() const { return impl_->quarterTurns; }
std::optional<foundation::Error> MovieReader::error() const { return impl_->error; }
bool MovieReader::hasAudio() const { return impl_->hasAudio; }
int MovieReader::height() const { return impl_->codec->height; }

// Asks the decoder for a picture first and feeds it packets only when it has none. False means
// either the end or a failure; error() tells which, being empty at the plain end.
bool MovieReader::next(Frame& out, std::int64_t& micros) {
    Impl& m = *impl_;
    while (!m.ended) {
        const int r = avcodec_receive_frame(m.codec.get(), m.frame.get());
        if (r == 0) {
            const AVFrame* f = m.frame.get();
            // Sizes are taken from the decoded frame and not from the codec, so a picture that
            // changes size midway gets a matching converter and buffer.
            m.scaler.reset(sws_getCachedContext(m.scaler.release(), f->width, f->height,
                                                static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                                AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!m.scaler || !ensureBgraFrame(m.bgra, f->width, f->height))
                return m.failed(AVERROR(ENOMEM), "No pixel converter");
            sws_scale(m.scaler.get(), f->data, f->linesize, 0, f->height, m.bgra->data, m.bgra->linesize);
            out.width = f->width;
            out.height = f->height;
            out.bgra.resize(static_cast<size_t>(f->width) * f->height * 4);
            av_image_copy_plane(out.bgra.data(), out.stride(), m.bgra->data[0], m.bgra->linesize[0], out.stride(),
                                f->height);
            const std::int64_t ts = f->best_effort_timestamp == AV_NOPTS_VALUE ? 0 : f->best_effort_timestamp;
            // Times count from the track's start: with a time base of 1/600 and a start of 300,
            // time stamp 320 gives 33,333 microseconds.
            micros = av_rescale_q(ts - m.start, m.timeBase, AVRational{1, 1'000'000});
            av_frame_unref(m.frame.get());
            return true;
        }
        if (r == AVERROR_EOF) {
            m.ended = true;
            break;
        }
        if (r != AVERROR(EAGAIN)) return m.failed(r, "Decoding the movie failed");
        // After the flush a decoder should not ask for more input. Treating that as a failure
        // keeps the loop from reading past the end again.
        if (m.flushed) return m.failed(r, "Decoding the movie failed");
        // Feed the decoder the next packet of the video track (nothing at the end: flush). Only
        // the end of the file ends the movie; a read error is an error, not a shorter movie.
        for (;;) {
            const int read = av_read_frame(m.format.get(), m.packet.get());
            if (read == AVERROR_EOF) {
                // A file cut short ends before the pictures its index lists.
                if (m.packetsRead < m.packetsListed) return m.failed(AVERROR_INVALIDDATA, "The movie is cut short");
                // The sound decoder is flushed as well, so its last chunks are there for
                // takeAudio() before the final pictures come out.
                if (m.audioCodec) m.decodeAudioPacket(nullptr);
                avcodec_send_packet(m.codec.get(), nullptr);
                m.flushed = true;
                break;
            }
            if (read < 0) return m.failed(read, "Reading the movie failed");
            const bool ours = m.packet->stream_index == m.streamIndex;
            if (ours) ++m.packetsRead;
            // Sound is decoded as it passes, so chunks pile up in step with the pictures read
            // until takeAudio() collects them.
            if (m.audioCodec && m.packet->stream_index == m.audioIndex) m.decodeAudioPacket(m.packet.get());
            const int sent = ours ? avcodec_send_packet(m.codec.get(), m.packet.get()) : 0;
            // Released before the result is looked at, so the packet is freed on the error path
            // too.
            av_packet_unref(m.packet.get());
            if (sent < 0 && sent != AVERROR(EAGAIN)) return m.failed(sent, "Decoding the movie failed");
            if (ours) break;
        }
    }
    return false;
}

bool MovieReader::decodeAudio() {
    Impl& m = *impl_;
    // A second call keeps the running decoder; a new one would lose its state in the middle of the
    // track.
    if (m.audioCodec) return true;
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(m.format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) return false;
    const AVStream* stream = m.format->streams[index];
    std::unique_ptr<AVCodecContext, CodecDeleter> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0 || codec->sample_rate <= 0 ||
        codec->ch_layout.nb_channels <= 0)
        return false;
    // Mono stays mono and stereo stays stereo; more channels, six for example, are mixed down to
    // two by the converter.
    const int channels = std::min(codec->ch_layout.nb_channels, 2);
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    SwrContext* raw = nullptr;
    const int r = swr_alloc_set_opts2(&raw, &layout, AV_SAMPLE_FMT_S16, codec->sample_rate, &codec->ch_layout,
                                      codec->sample_fmt, codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    // Takes ownership before the result is checked, so each early return below frees the
    // converter.
    std::unique_ptr<SwrContext, SwrDeleter> resampler(raw);
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (r < 0 || !resampler || swr_init(resampler.get()) < 0 || !frame) return false;
    // The reader is changed only from here on, when nothing can fail any more. A failed attempt
    // leaves it reading pictures as before.
    m.audioIndex = index;
    m.audioTimeBase = stream->time_base;
    m.audioStart = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    m.audioChannels = channels;
    m.audioCodec = std::move(codec);
    m.audioFrame = std::move(frame);
    m.resampler = std::move(resampler);
    return true;
}

// Leaves an empty list behind, so each chunk is handed out once. Calling it between pictures keeps
// the list short.
std::vector<AudioChunk> MovieReader::takeAudio() { return std::exchange(impl_->audio, {}); }

}  // namespace av::detail

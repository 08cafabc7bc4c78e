#include "platform/av/Player.h"

#include "platform/av/detail/MovieCodec.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Url.h"

#include <filesystem>
#include <mutex>

namespace av {

// The reader and the opening it belongs to; background blocks take turns through the mutex.
struct Player::Decoder {
    std::filesystem::path path;
    std::mutex mutex;
    unsigned stream = 0;
    std::unique_ptr<detail::MovieReader> reader;
};

// One decoded picture with the sound decoded along with it; no picture at the movie's end, or
// with `error` when reading failed.
struct Player::Decoded {
    unsigned stream = 0;
    std::optional<ui::Image> picture;
    std::int64_t micros = 0;
    std::vector<AudioChunk> audio;
    std::string error;
};

namespace {

ui::Image toImage(const Frame& f) {
    return ui::Image::fromPixels(f.width, f.height, f.stride(), ui::PixelFormat::BGRA8, f.bgra);
}

std::filesystem::path pathOf(const std::string& pathOrUrl) {
    if (pathOrUrl.rfind("file:", 0) == 0) {
        if (auto u = foundation::Url::parse(pathOrUrl); u && u->isFileUrl()) return u->filePath();
    }
    return pathOrUrl;
}

template <class Decoded>
Decoded decodeOne(detail::MovieReader& reader, unsigned stream) {
    Decoded d;
    d.stream = stream;
    Frame frame;
    if (reader.next(frame, d.micros))
        d.picture = toImage(frame);
    else if (const auto error = reader.error())
        d.error = error->localizedDescription();
    d.audio = reader.takeAudio();
    return d;
}

}  // namespace

std::shared_ptr<Player> Player::open(const std::string& pathOrFileUrl, AudioOutputMaker audio) {
    auto player = std::shared_ptr<Player>(new Player());
    player->decoder_ = std::make_shared<Decoder>();
    player->decoder_->path = pathOf(pathOrFileUrl);
    player->makeAudio_ = std::move(audio);
    player->load();
    return player;
}

Player::~Player() = default;

void Player::load() {
    loading_ = true;
    ended_ = false;
    atLast_ = false;
    decoding_ = false;
    next_.reset();
    pendingAudio_.clear();
    if (audio_) audio_->stop();
    const unsigned stream = ++stream_;
    const bool withAudio = makeAudio_ && (audio_ || !audioTried_);
    std::weak_ptr<Player> weak = weak_from_this();
    dispatch::globalQueue()->async([decoder = decoder_, stream, withAudio, weak] {
        Decoded first, second;
        {
            std::lock_guard lock(decoder->mutex);
            if (stream < decoder->stream) return;  // a later opening replaced this one
            decoder->stream = stream;
            foundation::Error error;
            decoder->reader = detail::MovieReader::open(decoder->path, &error);
            if (!decoder->reader) {
                first.error = error.localizedDescription();
            } else {
                if (withAudio) decoder->reader->decodeAudio();
                first = decodeOne<Decoded>(*decoder->reader, stream);
                if (first.picture) second = decodeOne<Decoded>(*decoder->reader, stream);
                if (first.error.empty() && !first.picture) first.error = "The movie has no pictures";
                if (!first.picture || !second.picture) decoder->reader.reset();
            }
        }
        dispatch::mainQueue()->async([weak, stream, first = std::move(first), second = std::move(second)]() mutable {
            if (auto self = weak.lock()) self->loaded(stream, std::move(first), std::move(second));
        });
    });
}

void Player::loaded(unsigned stream, Decoded first, Decoded second) {
    if (stream != stream_) return;
    loading_ = false;
    if (!first.picture) {
        playWhenLoaded_ = false;
        stopForError(first.error);
        return;
    }
    current_ = std::move(*first.picture);
    currentMicros_ = first.micros;
    ++shown_;
    takeAudio(std::move(first.audio));
    second.stream = stream;
    decoding_ = true;
    received(std::move(second));
    if (failed()) return;
    if (std::exchange(playWhenLoaded_, false)) {
        play();
        return;
    }
    changed();
}

void Player::requestNext() {
    decoding_ = true;
    std::weak_ptr<Player> weak = weak_from_this();
    dispatch::globalQueue()->async([decoder = decoder_, stream = stream_, weak] {
        Decoded next;
        {
            std::lock_guard lock(decoder->mutex);
            if (stream != decoder->stream) return;  // opened again meanwhile
            next.stream = stream;
            if (decoder->reader) {
                next = decodeOne<Decoded>(*decoder->reader, stream);
                if (!next.picture) decoder->reader.reset();
            }
        }
        dispatch::mainQueue()->async([weak, next = std::move(next)]() mutable {
            if (auto self = weak.lock()) self->received(std::move(next));
        });
    });
}

void Player::received(Decoded next) {
    if (next.stream != stream_ || !decoding_) return;
    decoding_ = false;
    takeAudio(std::move(next.audio));
    if (next.picture) {
        next_ = std::move(*next.picture);
        nextMicros_ = std::max(next.micros, currentMicros_);
    } else {
        atLast_ = true;
        // A read or decode error in the middle is the player's error, not the movie's end.
        if (!next.error.empty()) {
            stopForError(next.error);
            return;
        }
    }
    if (playing_) {
        feedAudio();
        schedule();
    }
}

void Player::stopForError(std::string message) {
    error_ = std::move(message);
    playing_ = false;
    ++generation_;
    pendingAudio_.clear();
    if (audio_) audio_->stop();
    changed();
}

void Player::takeAudio(std::vector<AudioChunk> chunks) {
    for (auto& chunk : chunks) {
        if (!audioTried_) {
            audioTried_ = true;
            audio_ = makeAudio_(chunk.sampleRate, chunk.channels);
        }
        if (audio_) pendingAudio_.push_back(std::move(chunk));
    }
}

void Player::feedAudio() {
    if (!audio_) return;
    while (!pendingAudio_.empty() && pendingAudio_.front().micros <= currentMicros_ + kAudioLeadMicros) {
        audio_->write(std::move(pendingAudio_.front()));
        pendingAudio_.pop_front();
    }
    // At the end the rest goes at once: nothing later would hand it over.
    if (atLast_)
        for (; !pendingAudio_.empty(); pendingAudio_.pop_front()) audio_->write(std::move(pendingAudio_.front()));
}

void Player::play() {
    if (failed() || playing_) return;
    if (loading_ || ended_) {
        playWhenLoaded_ = true;
        if (!loading_) load();  // from the start again
        changed();
        return;
    }
    playing_ = true;
    startedAt_ = dispatch::Clock::shared()->now() - std::chrono::microseconds(currentMicros_);
    feedAudio();
    schedule();
    changed();
}

void Player::pause() {
    if (loading_ && std::exchange(playWhenLoaded_, false)) {
        changed();
        return;
    }
    if (!playing_) return;
    playing_ = false;
    ++generation_;
    if (audio_) audio_->stop();
    changed();
}

void Player::schedule() {
    if (!next_ && !atLast_) return;  // the next picture is on its way; its arrival schedules it
    const std::int64_t due = next_ ? nextMicros_ : currentMicros_ + lastStep_;
    const auto at = startedAt_ + std::chrono::microseconds(due);
    const auto delay = std::max(dispatch::Duration::zero(), at - dispatch::Clock::shared()->now());
    std::weak_ptr<Player> weak = weak_from_this();
    const unsigned generation = generation_;
    dispatch::mainQueue()->asyncAfter(delay, [weak, generation] {
        if (auto self = weak.lock()) self->advance(generation);
    });
}

void Player::advance(unsigned generation) {
    if (generation != generation_ || !playing_) return;
    if (!next_) {
        if (!atLast_) return;
        playing_ = false;
        ended_ = true;
        changed();
        return;
    }
    if (nextMicros_ > currentMicros_) lastStep_ = nextMicros_ - currentMicros_;
    current_ = std::move(*next_);
    next_.reset();
    currentMicros_ = nextMicros_;
    ++shown_;
    requestNext();
    feedAudio();
    schedule();
    changed();
}

void Player::changed() {
    if (onChange) onChange();
}

}  // namespace av

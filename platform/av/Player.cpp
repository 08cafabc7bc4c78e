#include "platform/av/Player.h"

#include "platform/av/detail/MovieCodec.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Url.h"

namespace av {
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

}  // namespace

std::shared_ptr<Player> Player::open(const std::string& pathOrFileUrl, AudioOutputMaker audio) {
    auto player = std::shared_ptr<Player>(new Player());
    player->path_ = pathOf(pathOrFileUrl);
    player->makeAudio_ = std::move(audio);
    player->rewind();
    return player;
}

Player::~Player() = default;

bool Player::rewind() {
    foundation::Error error;
    reader_ = detail::MovieReader::open(path_, &error);
    if (!reader_) {
        error_ = error.localizedDescription();
        return false;
    }
    pendingAudio_.clear();
    if (audio_) audio_->stop();
    if (makeAudio_ && (audio_ || !audioTried_)) reader_->decodeAudio();
    Frame frame;
    std::int64_t micros = 0;
    if (!reader_->next(frame, micros)) {
        error_ = reader_->error() ? reader_->error()->localizedDescription() : "The movie has no pictures";
        reader_.reset();
        return false;
    }
    current_ = toImage(frame);
    currentMicros_ = micros;
    ++shown_;
    ended_ = false;
    decodeNext();
    return true;
}

void Player::takeAudio() {
    if (!reader_) return;
    for (auto& chunk : reader_->takeAudio()) {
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
    if (!next_)
        for (; !pendingAudio_.empty(); pendingAudio_.pop_front()) audio_->write(std::move(pendingAudio_.front()));
}

void Player::decodeNext() {
    Frame frame;
    std::int64_t micros = 0;
    if (reader_ && reader_->next(frame, micros)) {
        next_ = toImage(frame);
        nextMicros_ = std::max(micros, currentMicros_);
        takeAudio();
    } else {
        takeAudio();  // the sound decoded with the last pictures
        next_.reset();
        // A read or decode error in the middle is the player's error, not the movie's end.
        if (reader_ && reader_->error()) {
            error_ = reader_->error()->localizedDescription();
            playing_ = false;
            ++generation_;
            if (audio_) audio_->stop();
        }
        reader_.reset();
    }
}

void Player::play() {
    if (failed() || playing_) return;
    if (ended_ && !rewind()) {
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
    if (!playing_) return;
    playing_ = false;
    ++generation_;
    if (audio_) audio_->stop();
    changed();
}

void Player::schedule() {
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
        playing_ = false;
        ended_ = true;
        changed();
        return;
    }
    if (nextMicros_ > currentMicros_) lastStep_ = nextMicros_ - currentMicros_;
    current_ = std::move(*next_);
    currentMicros_ = nextMicros_;
    ++shown_;
    decodeNext();
    feedAudio();
    schedule();
    changed();
}

void Player::changed() {
    if (onChange) onChange();
}

}  // namespace av

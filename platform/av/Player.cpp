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

std::shared_ptr<Player> Player::open(const std::string& pathOrFileUrl) {
    auto player = std::shared_ptr<Player>(new Player());
    player->path_ = pathOf(pathOrFileUrl);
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
    Frame frame;
    std::int64_t micros = 0;
    if (!reader_->next(frame, micros)) {
        reader_.reset();
        error_ = "The movie has no pictures";
        return false;
    }
    current_ = toImage(frame);
    currentMicros_ = micros;
    ++shown_;
    ended_ = false;
    decodeNext();
    return true;
}

void Player::decodeNext() {
    Frame frame;
    std::int64_t micros = 0;
    if (reader_ && reader_->next(frame, micros)) {
        next_ = toImage(frame);
        nextMicros_ = std::max(micros, currentMicros_);
    } else {
        next_.reset();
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
    schedule();
    changed();
}

void Player::pause() {
    if (!playing_) return;
    playing_ = false;
    ++generation_;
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
    schedule();
    changed();
}

void Player::changed() {
    if (onChange) onChange();
}

}  // namespace av

#include "platform/av/MovieFrameGrabber.h"

#include "platform/av/AVError.h"
#include "platform/av/detail/FrameOps.h"
#include "platform/av/detail/MovieCodec.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace av {

namespace {

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

}  // namespace

std::optional<Frame> MovieFrameGrabber::frameAt(const std::filesystem::path& movie, double seconds,
                                                foundation::Error* error) {
    const auto fail = [&](const std::string& what) -> std::optional<Frame> {
        if (error) *error = avError(kAVErrorInvalidSourceMedia, what);
        return std::nullopt;
    };
    if (!std::isfinite(seconds) || seconds < 0) return fail("No picture at " + secondsText(seconds));
    std::error_code ec;
    if (!std::filesystem::is_regular_file(movie, ec)) return fail("No movie file at " + movie.string());
    foundation::Error openError;
    auto reader = detail::MovieReader::open(movie, &openError);
    if (!reader) {
        if (error) *error = openError;
        return std::nullopt;
    }
    // Half a millisecond of slack: a picture stamped at the time in a coarser time base reads a
    // hair before it.
    const auto target = static_cast<std::int64_t>(std::llround(seconds * 1e6)) - 500;
    Frame frame;
    std::int64_t micros = 0;
    // Decoded front to back: a seek lands on the key frame before the time, and the movies taken
    // here (selfie videos, chat movies) are short.
    while (reader->next(frame, micros)) {
        if (micros < target) continue;
        static constexpr detail::Turn kTurns[] = {detail::Turn::None, detail::Turn::Clockwise, detail::Turn::HalfTurn,
                                                  detail::Turn::CounterClockwise};
        return detail::turned(frame, kTurns[reader->quarterTurns()]);
    }
    if (const auto broken = reader->error()) {
        if (error) *error = *broken;
        return std::nullopt;
    }
    return fail("The movie ends before " + secondsText(seconds));
}

}  // namespace av

#pragma once
// Single pictures out of movie files (an upload's picture of a video, a downloaded movie's frame
// image), decoded by the same reader as the player: the movie containers alone, pictures within
// the player's size limit, times from the stream's own time stamps.
#include "platform/av/Frame.h"
#include "platform/foundation/Error.h"

#include <filesystem>
#include <optional>

namespace av {

class MovieFrameGrabber {
public:
    // The first picture shown at or after `seconds` into the movie, turned upright as the track's
    // rotation says. None, with `error`, when the file is not a readable movie, ends before that
    // time or breaks off before it.
    static std::optional<Frame> frameAt(const std::filesystem::path& movie, double seconds,
                                        foundation::Error* error = nullptr);
};

}  // namespace av

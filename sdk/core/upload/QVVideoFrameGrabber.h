#pragma once
// Takes one picture out of a movie file. The attachment asks the process-wide grabber: the capture
// stand-in's movie reader unless a test installs another.
#include "platform/ui/Image.h"

#include <filesystem>
#include <memory>

class QVVideoFrameGrabber {
public:
    virtual ~QVVideoFrameGrabber() = default;

    // The picture at `seconds` into the movie, turned upright as recorded (the track's rotation
    // applied), scale 1 and orientation up; the null image when the file cannot be opened or has
    // no picture at that time.
    virtual ui::Image frameAt(const std::filesystem::path& movie, double seconds) const = 0;

    // The installed grabber (the movie reader's by default).
    static std::shared_ptr<const QVVideoFrameGrabber> shared();
    // Installs a grabber; none goes back to the default.
    static void setShared(std::shared_ptr<const QVVideoFrameGrabber> grabber);
};

// Reads movies through the capture stand-in's movie reader (the player's containers and limits).
std::shared_ptr<const QVVideoFrameGrabber> createMovieFrameGrabber();

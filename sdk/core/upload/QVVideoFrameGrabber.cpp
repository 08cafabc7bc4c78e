/*
 * Keeps one process-wide frame grabber behind a mutex and supplies the default one, which wraps
 * the platform's movie reader. shared() creates the default on first use, and setShared() replaces
 * whatever is installed.
 */
#include "sdk/core/upload/QVVideoFrameGrabber.h"

#include "platform/av/MovieFrameGrabber.h"

#include <mutex>

namespace {

class MovieFrameGrabber final : public QVVideoFrameGrabber {
public:
    ui::Image frameAt(const std::filesystem::path& movie, double seconds) const override {
        const auto frame = av::MovieFrameGrabber::frameAt(movie, seconds);
        // A movie that yields no frame becomes the null image the interface promises.
        if (!frame) return {};
        return ui::Image::fromPixels(frame->width, frame->height, frame->stride(), ui::PixelFormat::BGRA8, frame->bgra);
    }
};

std::mutex& slotMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<const QVVideoFrameGrabber>& slot() {
    static std::shared_ptr<const QVVideoFrameGrabber> grabber;
    return grabber;
}

}  // namespace

std::shared_ptr<const QVVideoFrameGrabber> QVVideoFrameGrabber::shared() {
    std::lock_guard lock(slotMutex());
    // Also runs after setShared(nullptr), which empties the slot.
    if (!slot()) slot() = createMovieFrameGrabber();
    return slot();
}

void QVVideoFrameGrabber::setShared(std::shared_ptr<const QVVideoFrameGrabber> grabber) {
    std::lock_guard lock(slotMutex());
    slot() = std::move(grabber);
}

std::shared_ptr<const QVVideoFrameGrabber> createMovieFrameGrabber() {
    return std::make_shared<const MovieFrameGrabber>();
}

#include "sdk/core/upload/QVVideoFrameGrabber.h"

#include <mutex>

namespace {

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
    if (!slot()) slot() = createOpenCVVideoFrameGrabber();
    return slot();
}

void QVVideoFrameGrabber::setShared(std::shared_ptr<const QVVideoFrameGrabber> grabber) {
    std::lock_guard lock(slotMutex());
    slot() = std::move(grabber);
}

/*
 * Takes a still picture on request: the call itself just queues a job on one serial queue that the
 * outputs of this class share, and the job checks the connection, the session and the devices
 * before it encodes the current frame. The first check that fails decides the error. Success and
 * failure leave through the same closing step, which hands the completion either JPEG bytes or an
 * error.
 */
#include "platform/av/StillImageOutput.h"

#include "platform/av/AVError.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/detail/FrameOps.h"
#include "platform/dispatch/SerialQueue.h"

namespace av {

namespace {
const std::shared_ptr<dispatch::SerialQueue>& captureQueue() {
    static const auto queue = dispatch::SerialQueue::create("av.still-capture");
    return queue;
}
}  // namespace

void StillImageOutput::captureStillImageAsynchronously(const std::shared_ptr<CaptureConnection>& connection,
                                                       Completion completion) {
    // Raised on the caller's thread, so a capture still waiting in the queue already counts as in
    // progress.
    ++capturing_;
    auto self = std::static_pointer_cast<StillImageOutput>(shared_from_this());
    captureQueue()->async([self, connection, completion = std::move(completion)] {
        const auto finish = [&](std::vector<std::uint8_t> jpeg, std::optional<foundation::Error> error) {
            // Lowered before the completion runs, so a completion that asks does not find its own
            // capture still counted.
            --self->capturing_;
            if (completion) {
                completion(std::move(jpeg), std::move(error));
            }
        };
        const auto session = self->session();
        if (!session || !connection || connection != self->connectionWithMediaType(MediaType::Video)) {
            return finish({}, avError(kAVErrorInvalidSourceMedia, "The output has no such connection"));
        }
        if (!session->isRunning()) {
            return finish({}, avError(kAVErrorSessionNotRunning, "The capture session is not running"));
        }
        for (const auto& input : session->inputs()) {
            if (const auto failure = input->device()->scriptedFailures().capture) {
                return finish({}, *failure);
            }
        }
        const FramePtr frame = session->currentFrame();
        if (!frame) {
            return finish({}, avError(kAVErrorNoDataCaptured, "The camera delivered no picture"));
        }
        auto jpeg = detail::encodeJpeg(orientedFrame(*frame, connection->videoOrientation()), self->jpegQuality());
        if (jpeg.empty()) {
            return finish({}, avError(kAVErrorNoDataCaptured, "The picture could not be encoded"));
        }
        finish(std::move(jpeg), std::nullopt);
    });
}

}  // namespace av

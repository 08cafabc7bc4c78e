// The reader's side of the capture session: its video output, the frame queue and the frames.
#include "platform/av/CaptureSession.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Bundle.h"
#include "plugins/documenttracker/Core/TrellidSampleBuffer.h"
#include "plugins/documenttracker/TrellidReader.h"

void TrellidReader::configureWithSession(const std::shared_ptr<av::CaptureSession>& session) {
    if (!session) return;
    configureEngine();
    auto queue = dispatch::SerialQueue::create(videoQueueLabel());
    auto output = av::VideoDataOutput::create();  // BGRA frames
    output->setAlwaysDiscardsLateVideoFrames(true);
    const ui::Size size = videoSize(*session);
    setRoi({0, 0, size.height, size.width});
    {
        // The stand-in session takes any number of outputs; a second one of ours would hand every
        // frame in twice.
        std::lock_guard lock(outputsMutex_);
        std::erase_if(outputs_, [](const auto& o) { return !o->session(); });
        for (const auto& o : outputs_)
            if (o->session() == session) return;
    }
    if (!session->canAddOutput(output) || !session->addOutput(output)) return;
    output->setSampleBufferDelegate(std::static_pointer_cast<av::VideoDataOutputDelegate>(shared_from_this()),
                                    std::move(queue));
    std::lock_guard lock(outputsMutex_);
    outputs_.push_back(std::move(output));
}

std::vector<std::shared_ptr<av::VideoDataOutput>> TrellidReader::videoOutputs() const {
    std::lock_guard lock(outputsMutex_);
    return outputs_;
}

ui::Size TrellidReader::videoSize(const av::CaptureSession& session) {
    // The stand-in session offers no 3840x2160 preset.
    return videoSize(session.canSetSessionPreset(av::SessionPreset::Preset1920x1080), false);
}

ui::Size TrellidReader::videoSize(bool canTake1920x1080, bool canTake3840x2160) {
    if (canTake1920x1080) return {1920, 1080};
    if (canTake3840x2160) return {3840, 2160};
    return {1280, 720};
}

std::string TrellidReader::videoQueueLabel() {
    return foundation::Bundle::main().identifier().value_or("") + ".video-queue";
}

void TrellidReader::captureOutputDidOutputFrame(av::VideoDataOutput&, const av::FramePtr& frame,
                                                const av::CaptureConnection&) {
    if (!frame) return;
    // The frame stays alive and unchanged for this call: the engine reads it in place.
    captureOutput({frame->bgra.data(), frame->bgra.size(), frame->width, frame->height,
                   static_cast<std::size_t>(frame->stride()), kTrellidPixelFormatBGRA,
                   frame->standing == av::PixelStanding::Upright});
}

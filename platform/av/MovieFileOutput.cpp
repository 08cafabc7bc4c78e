#include "platform/av/MovieFileOutput.h"

#include "platform/av/AVError.h"
#include "platform/av/AudioSource.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/detail/MovieCodec.h"
#include "platform/dispatch/SerialQueue.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace av {

struct MovieFileOutput::Recording {
    std::filesystem::path url;
    std::shared_ptr<CaptureFileOutputRecordingDelegate> delegate;
    std::unique_ptr<detail::MovieWriter> writer;
    std::optional<foundation::Error> error;
    dispatch::TimePoint firstTime{};
    std::int64_t frames = 0;
    AudioSource* sound = nullptr;
    std::vector<float> samples;
};

CaptureFileOutputRecordingDelegate::~CaptureFileOutputRecordingDelegate() = default;

std::shared_ptr<MovieFileOutput> MovieFileOutput::create() {
    return std::shared_ptr<MovieFileOutput>(new MovieFileOutput);
}

MovieFileOutput::MovieFileOutput() : queue_(dispatch::SerialQueue::create("av.movie-file-output")) {}

MovieFileOutput::~MovieFileOutput() = default;

void MovieFileOutput::startRecordingToOutputFileURL(const std::filesystem::path& url,
                                                    std::shared_ptr<CaptureFileOutputRecordingDelegate> delegate) {
    if (!session()) return;
    auto recording = std::make_shared<Recording>();
    recording->url = url;
    recording->delegate = std::move(delegate);
    if (!microphone()) {
        // A selfie movie without the applicant's voice is no recording.
        {
            std::lock_guard lock(mutex_);
            if (recording_) return;
        }
        queue_->async([self = std::static_pointer_cast<MovieFileOutput>(shared_from_this()), recording] {
            if (recording->delegate)
                recording->delegate->captureOutputDidFinishRecording(
                    *self, recording->url,
                    avError(kAVErrorDeviceNotConnected, "No microphone in the capture session: nothing was recorded"));
        });
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (recording_) return;
        recording_ = recording;
    }
    queue_->async([self = std::static_pointer_cast<MovieFileOutput>(shared_from_this()), recording] {
        if (recording->delegate) recording->delegate->captureOutputDidStartRecording(*self, recording->url);
    });
}

void MovieFileOutput::frameArrived(const FramePtr& frame, const std::shared_ptr<CaptureConnection>& connection) {
    std::lock_guard lock(mutex_);
    Recording* r = recording_.get();
    if (!r || !frame || frame->empty() || r->error) return;
    const Frame upright =
        orientedFrame(*frame, connection ? connection->videoOrientation() : VideoOrientation::LandscapeRight);
    foundation::Error error;
    if (!r->writer) {
        detail::MovieWriterOptions options;
        options.container = "mov";
        options.width = upright.width & ~1;
        options.height = upright.height & ~1;
        r->sound = microphone();
        options.audio = r->sound != nullptr;
        options.frameRate = nominalFrameRate();
        options.fillLeftOutFrames = true;
        r->writer = detail::MovieWriter::open(r->url, options, &error);
        if (!r->writer) {
            r->error = error;
            return;
        }
        r->firstTime = frame->time;
        if (r->sound) r->sound->beginCapture();
    }
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(frame->time - r->firstTime).count();
    if (!r->writer->write(upright, micros, &error)) {
        r->error = error;
        return;
    }
    ++r->frames;
    // The sound up to the end of this frame.
    if (r->sound) {
        const std::int64_t upTo = (micros + 33'333) * kAudioSampleRate / 1'000'000;
        const std::int64_t have = r->writer->audioSamplesWritten();
        if (upTo > have) {
            r->samples.clear();
            if (!r->sound->read(static_cast<std::size_t>(upTo - have), r->samples, &error) ||
                !r->writer->writeAudio(r->samples.data(), r->samples.size(), &error))
                r->error = error;
        }
    }
}

int MovieFileOutput::nominalFrameRate() const {
    // The camera's pace; a session without automatic frames (pumped by hand) counts as 30 a second.
    const auto owner = session();
    const auto interval = owner ? owner->frameInterval() : dispatch::Duration::zero();
    if (interval <= dispatch::Duration::zero()) return 30;
    return std::max(1,
                    static_cast<int>(std::lround(std::chrono::seconds(1) / std::chrono::duration<double>(interval))));
}

AudioSource* MovieFileOutput::microphone() const {
    const auto owner = session();
    if (!owner) return nullptr;
    for (const auto& input : owner->inputs())
        if (input->device()->hasMediaType(MediaType::Audio) && input->audioSource()) return input->audioSource();
    return nullptr;
}

void MovieFileOutput::stopRecording() {
    std::shared_ptr<Recording> ended;
    {
        std::lock_guard lock(mutex_);
        ended = std::move(recording_);
        recording_.reset();
    }
    if (!ended) return;
    queue_->async([self = std::static_pointer_cast<MovieFileOutput>(shared_from_this()), ended] {
        std::optional<foundation::Error> error = ended->error;
        if (ended->writer) {
            if (auto closing = ended->writer->finish(); closing && !error) error = closing;
        }
        if (!error && ended->frames == 0)
            error = avError(kAVErrorNoDataCaptured, "Recording stopped before any frame was captured");
        if (ended->delegate) ended->delegate->captureOutputDidFinishRecording(*self, ended->url, error);
    });
}

bool MovieFileOutput::isRecording() const {
    std::lock_guard lock(mutex_);
    return recording_ != nullptr;
}

std::optional<std::filesystem::path> MovieFileOutput::outputFileURL() const {
    std::lock_guard lock(mutex_);
    if (!recording_) return std::nullopt;
    return recording_->url;
}

std::int64_t MovieFileOutput::recordedFrameCount() const {
    std::lock_guard lock(mutex_);
    return recording_ ? recording_->frames : 0;
}

void MovieFileOutput::waitUntilFinished() const {
    queue_->sync([] {});
}

}  // namespace av

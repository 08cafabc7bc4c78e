#pragma once
// Records the session's camera frames and its microphone's sound to a QuickTime movie (MPEG-4
// part 2 video, AAC sound; the frames' session times give the movie's timing, so virtual time
// records movies of virtual length). With each frame the output takes the sound up to that
// frame's time from the microphone, so the two stay in step. A session without a microphone
// records nothing: the recording ends at once with an error.
// The delegate learns the end of each recording on the output's own thread.
#include "platform/av/CaptureOutput.h"
#include "platform/foundation/Error.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace dispatch {
class SerialQueue;
}

namespace av {

class AudioSource;
class MovieFileOutput;

class CaptureFileOutputRecordingDelegate {
public:
    virtual ~CaptureFileOutputRecordingDelegate();
    virtual void captureOutputDidStartRecording(MovieFileOutput& /*output*/, const std::filesystem::path& /*url*/) {}
    // Every started recording ends here once, with the error that spoilt it, if any.
    virtual void captureOutputDidFinishRecording(MovieFileOutput& output, const std::filesystem::path& url,
                                                 const std::optional<foundation::Error>& error) = 0;
};

class MovieFileOutput final : public CaptureOutput {
public:
    static std::shared_ptr<MovieFileOutput> create();
    ~MovieFileOutput() override;

    // Starts writing `url` with the next frame. Ignored while recording, and when the output
    // belongs to no session (then the delegate is never called). The delegate is held until
    // the recording has ended.
    void startRecordingToOutputFileURL(const std::filesystem::path& url,
                                       std::shared_ptr<CaptureFileOutputRecordingDelegate> delegate);
    // Ends the recording; the file is closed and the delegate told on the output's thread.
    void stopRecording();
    bool isRecording() const;
    std::optional<std::filesystem::path> outputFileURL() const;
    std::int64_t recordedFrameCount() const;

    // Waits until every ended recording has been closed and reported (tests, shutdown).
    void waitUntilFinished() const;

protected:
    void frameArrived(const FramePtr& frame, const std::shared_ptr<CaptureConnection>& connection) override;

private:
    struct Recording;
    MovieFileOutput();
    AudioSource* microphone() const;
    int nominalFrameRate() const;

    std::shared_ptr<dispatch::SerialQueue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<Recording> recording_;
};

}  // namespace av

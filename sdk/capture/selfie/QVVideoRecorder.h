#pragma once
// Receives the end of each selfie recording and converts the movie into an MP4 file in the
// media cache's "temp" folder. convertedSignal carries one outcome per recording: the MP4's URL
// after a completed export, or an empty value after a failed recording or an export that did
// not complete. A cancelled recording sends nothing. A recording that could not start at all
// (no front camera or no microphone) is reported on failedToStartSignal. Outcomes are sent on
// the platform's threads (the movie output's, the export's), never hopping to the main thread.
// What an ended attempt leaves in "temp" goes with it: the raw recording once it is exported or
// thrown away, and a partial MP4.
#include "platform/av/MovieFileOutput.h"
#include "platform/rx/Subject.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace av {
class AssetExportSession;
}

class QVVideoRecorder : public av::CaptureFileOutputRecordingDelegate,
                        public std::enable_shared_from_this<QVVideoRecorder> {
public:
    using ConvertedValue = std::optional<std::filesystem::path>;
    // Makes the export session for a recorded movie (tests script outcomes with their own).
    using ExportSessionMaker = std::function<std::shared_ptr<av::AssetExportSession>(const std::filesystem::path&)>;

    QVVideoRecorder();

    rx::Signal<ConvertedValue> convertedSignal() const { return convertedSubject_; }
    rx::Signal<foundation::Error> failedToStartSignal() const { return failedToStartSubject_; }
    bool cancelled() const { return cancelled_.load(); }
    // Set before stopping a recording that is to be thrown away; never reset.
    void setCancelled(bool cancelled) { cancelled_.store(cancelled); }

    void captureOutputDidFinishRecording(av::MovieFileOutput& output, const std::filesystem::path& url,
                                         const std::optional<foundation::Error>& error) override;
    void exportToMp4(const std::filesystem::path& movie);
    // The screen asked for a recording and none started: reported, and sent on failedToStartSignal.
    void recordingDidNotStart(const foundation::Error& error);

    void setExportSessionMaker(ExportSessionMaker maker) { exportSessionMaker_ = std::move(maker); }

private:
    std::atomic<bool> cancelled_{false};
    rx::Subject<ConvertedValue> convertedSubject_;
    rx::Subject<foundation::Error> failedToStartSubject_;
    ExportSessionMaker exportSessionMaker_;
};

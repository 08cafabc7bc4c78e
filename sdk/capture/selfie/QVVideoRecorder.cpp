/*
 * Turns a finished movie recording into an MP4 and publishes one result for it. The movie output's
 * callback drops cancelled recordings, reports failed ones and passes good ones to the export,
 * whose completion block sends the final value. Both stages send through the same subject, with an
 * empty value standing for failure. Temporary files are deleted along the way, before a failure is
 * announced.
 */
#include "sdk/capture/selfie/QVVideoRecorder.h"

#include "platform/av/AssetExportSession.h"
#include "platform/foundation/Uuid.h"
#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/extensions/QVErrorReport.h"
#include "sdk/core/extensions/QVLog.h"

namespace {
constexpr const char* kSourceFile = "QVVideoRecorder.cpp";

// The error_code overload does not throw on a file system error, which matters because this runs
// inside platform callbacks. A file that is already absent is no error.
void removeFile(const std::filesystem::path& file) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}
}  // namespace

QVVideoRecorder::QVVideoRecorder()
    : exportSessionMaker_([](const std::filesystem::path& movie) {
          return av::AssetExportSession::create(movie, av::AssetExportPreset::MediumQuality);
      }) {}

void QVVideoRecorder::captureOutputDidFinishRecording(av::MovieFileOutput& /*output*/, const std::filesystem::path& url,
                                                      const std::optional<foundation::Error>& error) {
    // Tested before the error, so a recording that was thrown away is neither reported nor
    // announced even if stopping it produced an error.
    if (cancelled()) {
        QVLog("Capture File Output cancelled");
        removeFile(url);
        return;
    }
    if (error) {
        qv_reportError(error, qv_format("Failed to record %@", error->localizedDescription()), kSourceFile, __LINE__,
                       "captureOutput:didFinishRecordingToOutputFileAtURL:fromConnections:error:");
        removeFile(url);
        const ConvertedValue failed;
        convertedSubject_.sendNext(failed);
        return;
    }
    QVLog("recorded at %@", url.string());
    exportToMp4(url);
}

void QVVideoRecorder::recordingDidNotStart(const foundation::Error& error) {
    qv_reportError(error, qv_format("Failed to record %@", error.localizedDescription()), kSourceFile, __LINE__,
                   "startRecording");
    failedToStartSubject_.sendNext(error);
}

// Without an export session the outcome is the same empty value as for a failed recording, so
// subscribers need only one failure path.
void QVVideoRecorder::exportToMp4(const std::filesystem::path& movie) {
    auto session = exportSessionMaker_ ? exportSessionMaker_(movie) : nullptr;
    if (!session) {
        removeFile(movie);
        convertedSubject_.sendNext(ConvertedValue{});
        return;
    }
    // A random name keeps the output of one attempt from colliding with that of another in the
    // shared temp folder.
    const auto output = QVFileCache::instance()->tempDirectoryPath() / (foundation::Uuid::random().string() + ".mp4");
    session->setOutputURL(output);
    session->setOutputFileType(av::FileType::MPEG4);
    session->setShouldOptimizeForNetworkUse(false);
    // The session stays alive through its completion; the recorder only as long as its owner.
    session->exportAsynchronously([weak = weak_from_this(), session = session.get(), movie, output] {
        // The raw recording has served its purpose either way.
        removeFile(movie);
        // The block captures the session as a raw pointer, because a shared one stored in the
        // session's own completion would keep the session alive for good. The recorder is captured
        // weakly and may be gone by now; an incomplete MP4 is still deleted, since that happens
        // before the early return.
        const auto self = weak.lock();
        if (session->status() != av::AssetExportSessionStatus::Completed) removeFile(output);
        if (!self) return;
        switch (session->status()) {
            case av::AssetExportSessionStatus::Completed:
                QVLog("Successful, %@", output.string());
                self->convertedSubject_.sendNext(output);
                return;
            case av::AssetExportSessionStatus::Failed:
                qv_reportError(session->error(), "Export session failed", kSourceFile, __LINE__, "exportToMp4:");
                break;
            // Any other end, such as a cancelled export, is reported without an error object. Like
            // the failed case it leaves the switch and sends the empty value, whereas the
            // completed case has already returned.
            default:
                qv_reportError(std::nullopt, "Export session was unable to complete", kSourceFile, __LINE__,
                               "exportToMp4:");
                break;
        }
        // The applicant gets the failed-recording path: the screen restarts.
        self->convertedSubject_.sendNext(ConvertedValue{});
    });
}

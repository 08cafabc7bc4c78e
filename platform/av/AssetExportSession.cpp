/*
 * Re-encodes a movie picture by picture on one process-wide serial queue, so exports run one after
 * another. exportAsynchronously queues run, which opens the source, derives the output size from
 * the preset, copies frames to a writer and ends in finish with one final status. The output URL
 * and the error are guarded by the mutex, while the status and the options are atomics. The URL
 * has to be set before the queued job starts, or the export fails.
 */
#include "platform/av/AssetExportSession.h"

#include "platform/av/AVError.h"
#include "platform/av/detail/MovieCodec.h"
#include "platform/dispatch/SerialQueue.h"

#include <algorithm>
#include <cmath>

namespace av {

namespace {

const std::shared_ptr<dispatch::SerialQueue>& exportQueue() {
    static const auto queue = dispatch::SerialQueue::create("av.asset-export");
    return queue;
}

struct PresetBox {
    int longSide;
    int shortSide;
    std::int64_t bitRate;
};

PresetBox box(AssetExportPreset preset) {
    switch (preset) {
        case AssetExportPreset::LowQuality:
            return {192, 144, 256'000};
        case AssetExportPreset::MediumQuality:
            return {480, 360, 700'000};
        case AssetExportPreset::HighestQuality:
            break;
    }
    // HighestQuality leaves the switch and lands here, which also gives the function a result on
    // every path.
    return {1920, 1080, 8'000'000};
}

// Rounds half the value and doubles it: 607.5 gives lround(303.75) = 304, so 608. The floor of 2
// keeps a very thin picture from losing a side.
int even(double v) { return std::max(2, static_cast<int>(std::lround(v / 2.0)) * 2); }

}  // namespace

ExportGeometry exportGeometry(AssetExportPreset preset, int width, int height) {
    const PresetBox b = box(preset);
    if (width <= 0 || height <= 0) return {0, 0, b.bitRate};
    const bool landscape = width >= height;
    const double boxW = landscape ? b.longSide : b.shortSide;
    const double boxH = landscape ? b.shortSide : b.longSide;
    // A 1080 x 1920 source at MediumQuality has the box turned to 360 x 480, so the scale is
    // min(1, 0.333, 0.25) = 0.25 and the result 270 x 480.
    const double scale = std::min({1.0, boxW / width, boxH / height});
    return {even(width * scale), even(height * scale), b.bitRate};
}

AssetExportSession::AssetExportSession(std::filesystem::path asset, AssetExportPreset preset)
    : asset_(std::move(asset)), preset_(preset) {}

AssetExportSession::~AssetExportSession() = default;

std::shared_ptr<AssetExportSession> AssetExportSession::create(std::filesystem::path asset, AssetExportPreset preset) {
    return std::shared_ptr<AssetExportSession>(new AssetExportSession(std::move(asset), preset));
}

std::optional<std::filesystem::path> AssetExportSession::outputURL() const {
    std::lock_guard lock(mutex_);
    return outputURL_;
}

void AssetExportSession::setOutputURL(std::filesystem::path url) {
    std::lock_guard lock(mutex_);
    outputURL_ = std::move(url);
}

std::optional<foundation::Error> AssetExportSession::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

// The error is stored before the status, so a thread that sees a final status also finds the error
// that belongs to it.
void AssetExportSession::finish(AssetExportSessionStatus status, std::optional<foundation::Error> error) {
    {
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    status_.store(status);
}

void AssetExportSession::exportAsynchronously(std::function<void()> completion) {
    status_.store(AssetExportSessionStatus::Exporting);
    // The captured pointer keeps the session alive until the job and its completion are done, even
    // if the caller drops its own. shared_from_this needs the session to be owned by a shared_ptr,
    // as create arranges.
    exportQueue()->async([self = shared_from_this(), completion = std::move(completion)] {
        self->run();
        if (completion) completion();
    });
}

void AssetExportSession::run() {
    const auto output = outputURL();
    if (!output) {
        finish(AssetExportSessionStatus::Failed, avError(kAVErrorUnknown, "No output URL"));
        return;
    }
    // Catches a cancel made while the job was still queued, before an existing output file is
    // touched.
    if (cancelRequested()) {
        finish(AssetExportSessionStatus::Cancelled, std::nullopt);
        return;
    }
    foundation::Error error;
    auto reader = detail::MovieReader::open(asset_, &error);
    if (!reader) {
        finish(AssetExportSessionStatus::Failed, error);
        return;
    }
    const ExportGeometry g = exportGeometry(preset_, reader->width(), reader->height());
    detail::MovieWriterOptions options;
    options.container = outputFileType() == FileType::MPEG4 ? "mp4" : "mov";
    options.preferH264 = true;
    options.width = g.width;
    options.height = g.height;
    options.bitRate = g.bitRate;
    options.fastStart = shouldOptimizeForNetworkUse();
    // Recorded sound is always silence here (no microphone delivers samples): keep a silent track.
    options.silentAudio = reader->hasAudio();
    std::error_code ignored;
    // The old file goes only once the source has opened, so an unreadable source leaves it in
    // place.
    std::filesystem::remove(*output, ignored);
    auto writer = detail::MovieWriter::open(*output, options, &error);
    if (!writer) {
        finish(AssetExportSessionStatus::Failed, error);
        return;
    }
    Frame frame;
    std::int64_t micros = 0;
    while (reader->next(frame, micros)) {
        // Checked once per frame read; a cancel that arrives after the last frame is not seen, and
        // the export ends by its own result.
        if (cancelRequested()) {
            writer->finish();
            std::filesystem::remove(*output, ignored);
            finish(AssetExportSessionStatus::Cancelled, std::nullopt);
            return;
        }
        if (!writer->write(frame, micros, &error)) {
            // The writer is finished before the partial file is deleted, so closing it comes
            // before the removal.
            writer->finish();
            std::filesystem::remove(*output, ignored);
            finish(AssetExportSessionStatus::Failed, error);
            return;
        }
    }
    auto closing = writer->finish();
    // A read or decode error is no end of the movie: no shorter export reported as complete.
    if (const auto broken = reader->error(); broken && !closing) closing = broken;
    // Looked at only when neither closing nor reading failed, so the earlier and more telling
    // error is the one reported.
    if (!closing && writer->framesWritten() == 0)
        closing = avError(kAVErrorInvalidSourceMedia, "The movie has no pictures");
    if (closing) {
        std::filesystem::remove(*output, ignored);
        finish(AssetExportSessionStatus::Failed, closing);
        return;
    }
    finish(AssetExportSessionStatus::Completed, std::nullopt);
}

void waitForPendingExports() {
    // The empty job queues behind the exports already started, so sync returns after their
    // completions too.
    exportQueue()->sync([] {});
}

}  // namespace av

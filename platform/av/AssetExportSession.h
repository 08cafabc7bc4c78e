#pragma once
// Converts a movie file into another file type at a preset's size and bit rate. The export runs
// on a thread of its own and calls its completion there once, in any state it ends in.
// Subclasses stand in for exports with scripted outcomes.
#include "platform/foundation/Error.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace av {

enum class AssetExportPreset { LowQuality, MediumQuality, HighestQuality };
enum class FileType { QuickTimeMovie, MPEG4 };
enum class AssetExportSessionStatus {
    Unknown = 0,
    Waiting = 1,
    Exporting = 2,
    Completed = 3,
    Failed = 4,
    Cancelled = 5
};

// The picture size and video bit rate of a preset for a source of `width` x `height`: the
// source fitted (never enlarged) into the preset's box, long side first, in even sizes.
struct ExportGeometry {
    int width = 0;
    int height = 0;
    std::int64_t bitRate = 0;
};
ExportGeometry exportGeometry(AssetExportPreset preset, int width, int height);

class AssetExportSession : public std::enable_shared_from_this<AssetExportSession> {
public:
    static std::shared_ptr<AssetExportSession> create(std::filesystem::path asset, AssetExportPreset preset);
    virtual ~AssetExportSession();

    const std::filesystem::path& asset() const { return asset_; }
    AssetExportPreset presetName() const { return preset_; }
    std::optional<std::filesystem::path> outputURL() const;
    void setOutputURL(std::filesystem::path url);
    FileType outputFileType() const { return fileType_.load(); }
    void setOutputFileType(FileType type) { fileType_.store(type); }
    bool shouldOptimizeForNetworkUse() const { return optimize_.load(); }
    void setShouldOptimizeForNetworkUse(bool optimize) { optimize_.store(optimize); }

    // Starts the export; `completion` runs on the export's thread when it has ended.
    virtual void exportAsynchronously(std::function<void()> completion);
    // Ends a running export as cancelled (a finished one stays as it ended).
    virtual void cancelExport() { cancelRequested_.store(true); }
    AssetExportSessionStatus status() const { return status_.load(); }
    [[nodiscard]] std::optional<foundation::Error> error() const;

protected:
    AssetExportSession(std::filesystem::path asset, AssetExportPreset preset);
    void finish(AssetExportSessionStatus status, std::optional<foundation::Error> error);
    bool cancelRequested() const { return cancelRequested_.load(); }

private:
    void run();

    std::filesystem::path asset_;
    AssetExportPreset preset_;
    std::atomic<FileType> fileType_{FileType::QuickTimeMovie};
    std::atomic<bool> optimize_{false};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<AssetExportSessionStatus> status_{AssetExportSessionStatus::Waiting};
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> outputURL_;
    std::optional<foundation::Error> error_;
};

// Waits until every export started so far has ended (tests, shutdown).
void waitForPendingExports();

}  // namespace av

#pragma once
// One media item of an image row.
#include <memory>
#include <string>

#include <filesystem>

#include "platform/rx/Signal.h"
#include "platform/ui/Image.h"

class QVMediaFile;

class QVOrphanMedia {
public:
    // Call on the file's context queue.
    static std::shared_ptr<QVOrphanMedia> initWith(const std::shared_ptr<QVMediaFile>& file);

    // The full image from the shared media cache (starting its download when not on disk).
    rx::Signal<ui::Image> requestFullsizeImage() const;
    // The local movie file from the shared media cache.
    rx::Signal<std::filesystem::path> requestVideoURL() const;

    std::string fileId;
    // Kept for downloads through the media cache, which reads it on its own context.
    std::shared_ptr<QVMediaFile> file;
    ui::Image preview;  // null without a decodable preview
};

#pragma once
// One media item of an image row.
#include <memory>
#include <string>

#include "platform/ui/Image.h"

class QVMediaFile;

class QVOrphanMedia {
public:
    // Call on the file's context queue.
    static std::shared_ptr<QVOrphanMedia> initWith(const std::shared_ptr<QVMediaFile>& file);

    std::string fileId;
    // Kept for downloads through the media cache, which reads it on its own context.
    std::shared_ptr<QVMediaFile> file;
    ui::Image preview;  // null without a decodable preview
};

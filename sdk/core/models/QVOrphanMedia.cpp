/*
 * Builds one image row's item from a stored media file, copying out the id and decoded preview up
 * front, and forwards later requests for the full image or movie to the shared file cache.
 */
#include "sdk/core/models/QVOrphanMedia.h"

#include "sdk/core/cache/QVFileCache.h"
#include "sdk/core/datamodel/QVMediaFile.h"

std::shared_ptr<QVOrphanMedia> QVOrphanMedia::initWith(const std::shared_ptr<QVMediaFile>& file) {
    auto media = std::make_shared<QVOrphanMedia>();
    media->file = file;
    if (!file) return media;
    media->fileId = file->fileId();
    if (auto decoded = file->preview()) {
        // Rows are tightly packed at four bytes per pixel, so a 100-pixel-wide preview has a
        // 400-byte stride.
        media->preview = ui::Image::fromPixels(decoded->width, decoded->height, decoded->width * 4,
                                               ui::PixelFormat::RGBA8, decoded->rgba);
    }
    return media;
}

rx::Signal<ui::Image> QVOrphanMedia::requestFullsizeImage() const {
    return QVFileCache::instance()->getImageAsyncWithFile(file);
}

rx::Signal<std::filesystem::path> QVOrphanMedia::requestVideoURL() const {
    return QVFileCache::instance()->getVideoURLAsyncWithFileId(fileId);
}

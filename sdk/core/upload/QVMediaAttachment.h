#pragma once
// One captured item on its way to the upload: a photo (its JPEG bytes) or a video (its local movie
// file and, as its picture, the JPEG of the frame at 2 s). The fields are plain values: set them
// before the attachment is handed to another thread.
#include "platform/ui/Image.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVMediaAttachment {
public:
    using Bytes = std::vector<std::uint8_t>;
    // Where in a video its picture is taken.
    static constexpr double kVideoFrameSeconds = 2.0;

    static std::shared_ptr<QVMediaAttachment> attachWithDataImage(Bytes dataImage);
    static std::shared_ptr<QVMediaAttachment> attachWithVideoUrl(const std::filesystem::path& videoUrl);

    QVMediaAttachment() = default;
    // A photo.
    explicit QVMediaAttachment(Bytes dataImage);
    // A video: keeps the address and stores the JPEG (quality 1.0) of the upright frame at 2 s,
    // through QVVideoFrameGrabber::shared(); dataImage stays empty when there is no such frame.
    explicit QVMediaAttachment(const std::filesystem::path& videoUrl);

    const Bytes& dataImage() const { return dataImage_; }
    void setDataImage(Bytes bytes) { dataImage_ = std::move(bytes); }
    const std::optional<std::filesystem::path>& videoUrl() const { return videoUrl_; }
    void setVideoUrl(std::optional<std::filesystem::path> url) { videoUrl_ = std::move(url); }
    // Kept for callers that set it; the upload does not use it.
    const ui::Image& compressedImage() const { return compressedImage_; }
    void setCompressedImage(ui::Image image) { compressedImage_ = std::move(image); }

    bool playable() const { return videoUrl_.has_value(); }
    // The bytes uploaded: the photo's JPEG, or the movie file read now (none when it cannot be read).
    std::optional<Bytes> data() const;
    // "image/jpeg" or "video/mp4".
    std::string mimeType() const;
    // "IMAGE" or "VIDEO".
    std::string contentType() const;
    // The picture decoded from dataImage (the null image when there is none).
    ui::Image image() const;
    // Base64 JPEG thumbnail of image() fitted into 80 x 60; empty when there is no image.
    std::string compressedPreviewString() const;

private:
    Bytes dataImage_;
    std::optional<std::filesystem::path> videoUrl_;
    ui::Image compressedImage_;
};

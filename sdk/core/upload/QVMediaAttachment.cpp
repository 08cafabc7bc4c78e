/*
 * Holds a photo or a video for upload and derives the bytes, type names and preview from it.
 * Whether videoUrl_ is set decides between the two: data() then reads the movie file instead of
 * dataImage_, and the type names follow. For both kinds the picture comes from dataImage_, which
 * the video constructor fills from a grabbed frame.
 */
#include "sdk/core/upload/QVMediaAttachment.h"

#include "sdk/core/image/QVImageWorker.h"
#include "sdk/core/upload/QVVideoFrameGrabber.h"

#include <fstream>
#include <iterator>

std::shared_ptr<QVMediaAttachment> QVMediaAttachment::attachWithDataImage(Bytes dataImage) {
    return std::make_shared<QVMediaAttachment>(std::move(dataImage));
}

std::shared_ptr<QVMediaAttachment> QVMediaAttachment::attachWithVideoUrl(const std::filesystem::path& videoUrl) {
    return std::make_shared<QVMediaAttachment>(videoUrl);
}

QVMediaAttachment::QVMediaAttachment(Bytes dataImage) : dataImage_(std::move(dataImage)) {}

QVMediaAttachment::QVMediaAttachment(const std::filesystem::path& videoUrl) : videoUrl_(videoUrl) {
    // The frame is taken during construction, so the movie file must already be readable.
    // setVideoUrl takes no frame and leaves dataImage_ as it was.
    const ui::Image frame = QVVideoFrameGrabber::shared()->frameAt(videoUrl, kVideoFrameSeconds);
    if (!frame.isNull()) dataImage_ = frame.upright().withScale(1.0).jpegData(100);
}

std::optional<QVMediaAttachment::Bytes> QVMediaAttachment::data() const {
    // A photo without bytes gives an empty vector, not none. A video is read again on each call,
    // so the file must stay in place until the upload has its bytes.
    if (!videoUrl_) return dataImage_;
    std::error_code ec;
    // Opening a directory as a stream can succeed on Linux, so a successful open alone would not
    // prove a movie file.
    if (!std::filesystem::is_regular_file(*videoUrl_, ec)) return std::nullopt;
    std::ifstream in(*videoUrl_, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses matter: without them this line would declare a function named bytes.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

std::string QVMediaAttachment::mimeType() const { return playable() ? "video/mp4" : "image/jpeg"; }

std::string QVMediaAttachment::contentType() const { return playable() ? "VIDEO" : "IMAGE"; }

ui::Image QVMediaAttachment::image() const {
    if (dataImage_.empty()) return {};
    // Decoded anew on each call, so callers that need the picture repeatedly should keep it.
    return ui::Image::fromData(dataImage_);
}

std::string QVMediaAttachment::compressedPreviewString() const { return QVImageWorker::getCompressedBase64(image()); }

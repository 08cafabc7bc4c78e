/*
 * Encodes 8-bit images as JPEG through the image kit, which hands each block to a C++ sink by way
 * of a callback.
 */
#include "engine/image/ImageEncoder.h"

namespace nq::image_io {

namespace {

constexpr int kJpegQuality = 90;

// `context` is the stream that EncodeImage was given.
int ToStream(void* context, const uint8_t* data, int length) {
    return static_cast<OutputStreamInterface*>(context)->WriteBytes(data, length) == 0 ? 0 : -1;
}

}  // namespace

int EncodeImage(const MinImg& image, ImageFormat format, OutputStreamInterface& stream) {
    if (format != ImageFormat::Jpeg) return -1;
    if (!image.data || image.type != TYP_UINT8) return -2;
    return EncodeMinImageJpeg(&image, kJpegQuality, ToStream, &stream) == MIN_OK ? 0 : -3;
}

}  // namespace nq::image_io

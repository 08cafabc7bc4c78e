/*
 * Turns Base64 preview text into packed RGBA pixels through one replaceable, process-wide decoder.
 * The installed decoder is copied out under a mutex and run after the lock is released. With none
 * installed, decoding goes to the Qt path instead.
 */
#include "sdk/core/datamodel/QVImageDecoder.h"

#include <QByteArray>
#include <QImage>

#include <mutex>

namespace {

// Made on first use: the library installs its decoder while it is being loaded, possibly before
// this file's own statics would have been constructed.
std::mutex& decoderMutex() {
    static std::mutex mutex;
    return mutex;
}
QVImageDecoder& decoderSlot() {
    static QVImageDecoder decoder;
    return decoder;
}

}  // namespace

QVImageDecoder qv_setImageDecoder(QVImageDecoder decoder) {
    std::lock_guard lock(decoderMutex());
    // The swap leaves the earlier decoder in the parameter, so returning it lets a caller restore
    // it later.
    std::swap(decoderSlot(), decoder);
    return decoder;
}

std::optional<QVDecodedImage> qv_decodeBase64Image(const std::string& base64) {
    QVImageDecoder decoder;
    {
        // Only the copy happens under the lock: a slow decode holds nobody up, and a decoder may
        // call qv_setImageDecoder without deadlocking.
        std::lock_guard lock(decoderMutex());
        decoder = decoderSlot();
    }
    return decoder ? decoder(base64) : qv_decodeBase64ImageWithQt(base64);
}

std::optional<QVDecodedImage> qv_decodeBase64ImageWithQt(const std::string& base64) {
    std::string_view text = base64;
    // "data:image/jpeg;base64,...." as well as the bare payload.
    if (text.rfind("data:", 0) == 0) {
        auto comma = text.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        text.remove_prefix(comma + 1);
    }
    // Aborting on errors makes malformed text fail here; Qt's default would skip the illegal
    // characters.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty()) return std::nullopt;
    QImage image;
    if (!image.loadFromData(decoded.decoded)) return std::nullopt;
    // Fixes the layout at four bytes per pixel, whatever format the image came in.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    QVDecodedImage out;
    out.width = image.width();
    out.height = image.height();
    out.rgba.resize(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height) * 4);
    for (int y = 0; y < out.height; ++y) {
        // Row y starts at y * width * 4, so in a 3 by 2 image the second row begins at byte 12.
        const auto* row = image.constScanLine(y);
        std::copy(row, row + out.width * 4, out.rgba.begin() + static_cast<std::ptrdiff_t>(y) * out.width * 4);
    }
    return out;
}

#pragma once
// Decoding of Base64 preview images. The image utilities install their decoder; until then the
// default decodes with Qt's image readers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// An 8-bit RGBA image, rows packed.
struct QVDecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

using QVImageDecoder = std::function<std::optional<QVDecodedImage>(const std::string& base64)>;

// Replaces the process-wide decoder (none: the default) and answers the previous one.
QVImageDecoder qv_setImageDecoder(QVImageDecoder decoder);
std::optional<QVDecodedImage> qv_decodeBase64Image(const std::string& base64);
// The default decoder: Base64 (with or without a data-URL prefix), then any format Qt reads.
std::optional<QVDecodedImage> qv_decodeBase64ImageWithQt(const std::string& base64);

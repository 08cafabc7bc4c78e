// Image files: decoding through OpenCV's codecs, JPEG writing through libjpeg-turbo.

#include "platform/minimg/MinImg.h"
#include "platform/minimg/MinImgDetail.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <jpeglib.h>

using namespace minimg_detail;

namespace {

// Decoded pixels as the kit hands them out: 8-bit, grey, RGB or RGBA.
cv::Mat normalise(cv::Mat decoded) {
    if (decoded.empty()) return decoded;
    if (decoded.depth() != CV_8U) {
        cv::Mat eight;
        // Dividing by 257 maps the 16-bit range exactly onto 8 bits: 65535 gives 255 and 257 gives
        // 1. Other depths keep their values, saturated to 0..255.
        const double scale = decoded.depth() == CV_16U ? 1.0 / 257.0 : 1.0;
        decoded.convertTo(eight, CV_8U, scale);
        decoded = eight;
    }
    cv::Mat out;
    switch (decoded.channels()) {
        case 3:
            cv::cvtColor(decoded, out, cv::COLOR_BGR2RGB);
            return out;
        case 4:
            cv::cvtColor(decoded, out, cv::COLOR_BGRA2RGBA);
            return out;
        case 1:
            return decoded;
        default:
            // Two-channel and other layouts become an empty Mat, which props and fill report as
            // MIN_FILE_ERROR.
            return cv::Mat();
    }
}

// The engine and its bundles use JPEG and PNG alone. OpenCV's decoders would try every codec it
// was built with on any bytes (DICOM, JPEG 2000 ...), so the format is chosen by its signature
// before any decoder runs: MIN_OK for JPEG or PNG, MIN_NOT_SUPPORTED for another format, and
// MIN_FILE_ERROR when too few bytes are there to tell.
int knownFormat(const void* bytes, size_t size) {
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static constexpr unsigned char kJpeg[3] = {0xFF, 0xD8, 0xFF};
    const auto* b = static_cast<const unsigned char*>(bytes);
    // The shorter signature has its own length test, so five bytes beginning FF D8 FF count as
    // JPEG, while five other bytes are too few to judge.
    if (size >= sizeof kJpeg && std::memcmp(b, kJpeg, sizeof kJpeg) == 0) return MIN_OK;
    if (size >= sizeof kPng && std::memcmp(b, kPng, sizeof kPng) == 0) return MIN_OK;
    return size < sizeof kPng ? MIN_FILE_ERROR : MIN_NOT_SUPPORTED;
}

std::optional<std::vector<uchar>> readFile(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return std::nullopt;
    std::vector<uchar> bytes;
    uchar block[65536];
    size_t n = 0;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + n);
    // fread returns 0 both at the end of the file and on an error; only ferror tells them apart,
    // and it must be asked before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return std::nullopt;
    return bytes;
}

template <typename F>
int codecGuarded(F&& f) noexcept {
    try {
        return f();
    } catch (const cv::Exception&) {
        return MIN_FILE_ERROR;  // the codecs throw only for data they cannot read
    } catch (const std::bad_alloc&) {
        return MIN_NO_MEMORY;
    } catch (...) {
        return MIN_INTERNAL_ERROR;
    }
}

int props(const cv::Mat& decoded, MinImg* image) {
    if (decoded.empty()) return MIN_FILE_ERROR;
    MinImg header;
    header.width = decoded.cols;
    header.height = decoded.rows;
    header.channels = decoded.channels();
    header.type = TYP_UINT8;
    *image = header;
    return MIN_OK;
}

int fill(const cv::Mat& decoded, const MinImg* image) {
    if (decoded.empty()) return MIN_FILE_ERROR;
    // The caller's image must already have the decoded size, type and channel count, as
    // GetMinImageMemoryProps reports them; nothing is resized or converted here.
    if (!valid(image) || image->type != TYP_UINT8 || image->width != decoded.cols || image->height != decoded.rows ||
        image->channels != decoded.channels()) {
        return MIN_BAD_ARGS;
    }
    const size_t bytes = static_cast<size_t>(rowBytes(image));
    // Copied row by row because the image and the Mat may have different strides.
    for (int y = 0; y < image->height; ++y) std::memcpy(row(image, y), decoded.ptr(y), bytes);
    return MIN_OK;
}

// --- JPEG -------------------------------------------------------------------------------------

constexpr int kBlockSize = 1024;

// `base` must stay the first member: libjpeg keeps only a pointer to it, and jpegErrorExit casts
// that pointer back to reach `jump`.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// As with the error manager, `base` must come first for the callbacks' casts. `block` gathers
// output between writer calls, and `refused` lets encodeJpeg tell a writer's refusal from
// libjpeg's own errors after the jump.
struct JpegDestination {
    jpeg_destination_mgr base;
    MinByteWriter writer;
    void* context;
    JOCTET block[kBlockSize];
    bool refused;
};

// libjpeg requires that error_exit does not return. The jump lands in the setjmp branch of
// encodeJpeg or jpegHeaderSize, which frees the codec's state.
void jpegErrorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1); }

void jpegSilence(j_common_ptr) {}

void jpegInit(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    dest->base.next_output_byte = dest->block;
    dest->base.free_in_buffer = kBlockSize;
}

// Called by libjpeg when the block is full. The whole block is handed over, and the pointer and
// count must be reset before returning; TRUE says the buffer was emptied, whereas FALSE would ask
// libjpeg to suspend.
boolean jpegEmpty(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    if (dest->writer(dest->context, dest->block, kBlockSize) != 0) {
        // The stream cannot go on without these bytes: end it in the error exit.
        dest->refused = true;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    dest->base.next_output_byte = dest->block;
    dest->base.free_in_buffer = kBlockSize;
    return TRUE;
}

// Hands over the last, partly filled block: for a stream of 2500 bytes, jpegEmpty has passed on
// two blocks of 1024 and 452 bytes remain.
void jpegTerm(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDestination*>(cinfo->dest);
    const int filled = static_cast<int>(dest->base.next_output_byte - dest->block);
    // A stream that ends on a block boundary has nothing left to hand over.
    if (filled > 0 && dest->writer(dest->context, dest->block, filled) != 0) {
        dest->refused = true;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
}

// Everything that must survive the long jump lives in these plain structures (no destructors).
int encodeJpeg(const MinImg* image, int quality, MinByteWriter writer, void* context) {
    // Zeroed so that the error branch can call jpeg_destroy_compress even if jpeg_create_compress
    // fails early: a null memory manager means there is nothing to free.
    jpeg_compress_struct cinfo{};
    JpegErrorManager error{};
    // Allocated before setjmp and not reassigned afterwards, so the pointer still has a defined
    // value when the error branch reads `refused` and deletes it.
    JpegDestination* dest = new (std::nothrow) JpegDestination{};
    if (!dest) return MIN_NO_MEMORY;
    dest->writer = writer;
    dest->context = context;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = jpegErrorExit;
    error.base.output_message = jpegSilence;
    // Must precede the first libjpeg call that can fail. It returns 0 when set up and 1 when
    // jpegErrorExit jumps back.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        const bool refused = dest->refused;
        delete dest;
        return refused ? MIN_FILE_ERROR : MIN_INTERNAL_ERROR;
    }
    jpeg_create_compress(&cinfo);
    dest->base.init_destination = jpegInit;
    dest->base.empty_output_buffer = jpegEmpty;
    dest->base.term_destination = jpegTerm;
    cinfo.dest = &dest->base;
    cinfo.image_width = static_cast<JDIMENSION>(image->width);
    cinfo.image_height = static_cast<JDIMENSION>(image->height);
    cinfo.input_components = image->channels;
    // Must be set before jpeg_set_defaults, which derives the file's colour space from it. With
    // JCS_UNKNOWN, two or four channels are stored without colour conversion.
    cinfo.in_color_space = image->channels == 1 ? JCS_GRAYSCALE : image->channels == 3 ? JCS_RGB : JCS_UNKNOWN;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < image->height; ++y) {
        JSAMPROW line = row(image, y);
        jpeg_write_scanlines(&cinfo, &line, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    delete dest;
    return MIN_OK;
}

// Width, height and channels from a JPEG or PNG header; none for other formats or damaged headers.
struct HeaderSize {
    int width = 0;
    int height = 0;
    // Zero means the header alone cannot tell, and GetMinImageMemoryProps then decodes the pixels
    // to find out.
    int channels = 0;
};

// Lets libjpeg parse the markers up to the image size without decoding pixels. Any libjpeg error
// ends in nullopt through the jump.
std::optional<HeaderSize> jpegHeaderSize(const void* bytes, size_t size) {
    const auto* b = static_cast<const unsigned char*>(bytes);
    if (size < 3 || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return std::nullopt;
    jpeg_decompress_struct cinfo{};
    JpegErrorManager error{};
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = jpegErrorExit;
    error.base.output_message = jpegSilence;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, b, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // Anything but a single component is reported as three channels, since OpenCV decodes such
    // files to colour; a four-component JPEG therefore gives 3.
    HeaderSize out{static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
                   cinfo.num_components == 1 ? 1 : 3};
    jpeg_destroy_decompress(&cinfo);
    return out;
}

std::optional<HeaderSize> pngHeaderSize(const void* bytes, size_t size) {
    static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const auto* b = static_cast<const unsigned char*>(bytes);
    // 29 bytes reach the end of the IHDR data: 8 of signature, 4 of length, 4 of type and 13 of
    // content. That covers the width at 16, the height at 20 and the colour type at 25.
    if (size < 29 || std::memcmp(b, kSignature, 8) != 0 || std::memcmp(b + 12, "IHDR", 4) != 0) return std::nullopt;
    auto be32 = [&](size_t at) {
        return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
               std::uint32_t{b[at + 3]};
    };
    const std::uint32_t w = be32(16), h = be32(20);
    if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) return std::nullopt;
    // Grey, RGB and RGBA decode to as many channels; for palette and grey + alpha it takes decoding.
    // A transparency chunk before the pixels may add an alpha channel: that too takes decoding.
    const int colour = b[25];
    int channels = colour == 0 ? 1 : colour == 2 ? 3 : colour == 6 ? 4 : 0;
    for (size_t at = 8; channels > 0 && at + 8 <= size;) {
        const std::string_view type(reinterpret_cast<const char*>(b + at + 4), 4);
        if (type == "IDAT") break;
        if (type == "tRNS") channels = 0;
        // A chunk is its data plus 12 bytes of length, type and checksum, so the 13-byte IHDR at 8
        // leads to 33. The 64-bit sum keeps a huge length from wrapping round and sending the walk
        // backwards.
        const std::uint64_t next = at + 12 + std::uint64_t{be32(at)};
        if (next > size) break;
        at = static_cast<size_t>(next);
    }
    return HeaderSize{static_cast<int>(w), static_cast<int>(h), channels};
}

std::optional<HeaderSize> headerSize(const void* bytes, size_t size) {
    if (auto jpeg = jpegHeaderSize(bytes, size)) return jpeg;
    return pngHeaderSize(bytes, size);
}

bool tooLarge(const HeaderSize& h) {
    // Multiplied in 64 bits: 65536 by 65536 would already overflow an int.
    return static_cast<std::int64_t>(h.width) * static_cast<std::int64_t>(h.height) > kMinMaxImagePixels;
}

cv::Mat decodeMemory(const void* bytes, size_t size) {
    if (size > static_cast<size_t>(INT32_MAX) || knownFormat(bytes, size) != MIN_OK) return cv::Mat();
    // Only a header over the caller's bytes, with no copy; the const_cast is there for the
    // constructor, and imdecode just reads. The size check above keeps the column count within
    // int.
    const cv::Mat buffer(1, static_cast<int>(size), CV_8UC1, const_cast<void*>(bytes));
    // IMREAD_UNCHANGED keeps the alpha channel and ignores EXIF orientation, so the decoded width
    // and height agree with those read from the header.
    return normalise(cv::imdecode(buffer, cv::IMREAD_UNCHANGED));
}

// Follows the MinByteWriter convention used by the JPEG callbacks: 0 to go on, anything else to
// stop. A short write counts as failure.
int fileWriter(void* context, const uint8_t* data, int length) {
    if (length <= 0) return 0;
    return std::fwrite(data, 1, static_cast<size_t>(length), static_cast<std::FILE*>(context)) ==
                   static_cast<size_t>(length)
               ? 0
               : -1;
}

std::string lowerExtension(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = path.substr(dot + 1);
    // The unsigned char parameter matters: tolower is undefined for negative values other than
    // EOF, which plain char can hold for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

}  // namespace

int GetMinImageFileProps(const char* path, MinImg* image) {
    // `data` must be null because the whole descriptor is overwritten on success, which would lose
    // a pointer to existing pixels.
    if (!path || !image || image->data) return MIN_BAD_ARGS;
    const auto bytes = readFile(path);
    if (!bytes) return MIN_FILE_ERROR;
    return GetMinImageMemoryProps(bytes->data(), bytes->size(), image);
}

int LoadMinImage(const char* path, const MinImg* image) {
    if (!path || !image) return MIN_BAD_ARGS;
    const auto bytes = readFile(path);
    if (!bytes) return MIN_FILE_ERROR;
    return LoadMinImageFromMemory(bytes->data(), bytes->size(), image);
}

int GetMinImageMemoryProps(const void* bytes, size_t size, MinImg* image) {
    if (!bytes || !image || image->data) return MIN_BAD_ARGS;
    if (const int format = knownFormat(bytes, size); format != MIN_OK) return format;
    const auto header = headerSize(bytes, size);
    // Checked before the decoding fallback, so an oversized picture is turned down before memory
    // is spent on its pixels.
    if (header && tooLarge(*header)) return MIN_NOT_SUPPORTED;
    // Most direct case: size and channels come from the header alone. Palette or grey + alpha
    // PNGs, those with tRNS, and unreadable headers go on to a full decode.
    if (header && header->channels > 0) {
        MinImg props;
        props.width = header->width;
        props.height = header->height;
        props.channels = header->channels;
        props.type = TYP_UINT8;
        *image = props;
        return MIN_OK;
    }
    return codecGuarded([&] { return props(decodeMemory(bytes, size), image); });
}

int LoadMinImageFromMemory(const void* bytes, size_t size, const MinImg* image) {
    if (!bytes || !image) return MIN_BAD_ARGS;
    if (const int format = knownFormat(bytes, size); format != MIN_OK) return format;
    if (const auto header = headerSize(bytes, size); header && tooLarge(*header)) return MIN_NOT_SUPPORTED;
    return codecGuarded([&] { return fill(decodeMemory(bytes, size), image); });
}

int EncodeMinImageJpeg(const MinImg* image, int quality, MinByteWriter writer, void* context) {
    return guarded([&] {
        // Arguments are checked before encodeJpeg, which itself dereferences the image and calls
        // the writer without testing them.
        if (!writer || !valid(image) || !image->data) return MIN_BAD_ARGS;
        if (image->type != TYP_UINT8) return MIN_NOT_SUPPORTED;
        if (quality < 0 || quality > 100) return MIN_BAD_ARGS;
        return encodeJpeg(image, quality, writer, context);
    });
}

int SaveMinImage(const char* path, const MinImg* image) {
    return guarded([&] {
        if (!path || !valid(image) || !image->data) return MIN_BAD_ARGS;
        const std::string ext = lowerExtension(path);
        // The extension alone picks the answer, before the file is opened, so a refused format
        // neither creates nor truncates anything at `path`.
        if (ext == "tif" || ext == "tiff" || ext == "png" || ext == "webp") return MIN_NOT_SUPPORTED;
        if (ext == "lst" || ext == "txt") return MIN_NOT_IMPLEMENTED;
        if (ext != "jpg" && ext != "jpeg") return MIN_FILE_ERROR;
        if (image->type != TYP_UINT8) return MIN_NOT_SUPPORTED;
        std::FILE* file = std::fopen(path, "wb");
        if (!file) return MIN_FILE_ERROR;
        int status = encodeJpeg(image, 90, fileWriter, file);
        // fclose flushes the last buffered bytes, so a full disk may show up only here; an earlier
        // encoding error keeps its own status.
        if (std::fclose(file) != 0 && status == MIN_OK) status = MIN_FILE_ERROR;
        if (status != MIN_OK) std::remove(path);  // leave no truncated file behind
        return status;
    });
}

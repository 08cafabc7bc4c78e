// Export operations of the engine image: file, raw pixels, Base64 of the JPEG encoding.

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "engine/image/ExtensibleBufferOutputStream.h"
#include "engine/image/Image.h"
#include "engine/image/ImageEncoder.h"
#include "engine/utils/Base64.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

// Failure messages quote each checked call as it is written here, so the formatter leaves this file alone.
// clang-format off

namespace nq::trellid {

namespace {

// The image's JPEG encoding as Base64 text; `status` receives EncodeImage's result.
std::string EncodedBase64(const MinImg& wrapped_minimg, int& status) {
    // The sink grows as blocks arrive, so the JPEG's size need not be known beforehand. On failure
    // the text is empty, and callers must test `status` before using it.
    nq::image_io::ExtensibleBufferOutputStream sink;
    status = nq::image_io::EncodeImage(wrapped_minimg, nq::image_io::ImageFormat::Jpeg, sink);
    if (status != 0) return {};
    return nq::utils::EncodeBase64(sink.GetBuffer(), static_cast<std::size_t>(sink.WrittenBytes()));
}

// Widened before multiplying: a stride of 70000 and a height of 40000 span 2800000000 bytes, more
// than an int holds.
int64_t SpannedBytes(const Image& image) { return static_cast<int64_t>(image.stride) * image.height; }

}  // namespace

// The file goes through the kit's own SaveMinImage, not through EncodeImage.
void Image::Save(const std::string& image_filename) const {
    if (!data) throw std::runtime_error("Image::Save: trying to save empty image");
    MinImg wrapped_minimg;
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &wrapped_minimg, data, width, height, channels, TYP_UINT8, stride));
    NQ_THROW_IF_CALL_FAILED(SaveMinImage(image_filename.c_str(), &wrapped_minimg));
}

int Image::GetRequiredBufferLength() const { return stride * height; }

// The length is tested before the pointer, so a null buffer with too small a length reports the
// length. The product of a negative stride would be negative and pass the comparison, hence the
// separate test. An empty image spans 0 bytes, passes both tests and fails at the first wrap.
int Image::CopyToBuffer(char* out_buffer, int buffer_length) const {
    // A negative stride gives no meaningful length: such a view cannot be copied with its layout.
    if (SpannedBytes(*this) > buffer_length || stride < 0)
        throw std::invalid_argument("Image::CopyToBuffer: buffer_length is not large enough");
    if (!out_buffer) throw std::invalid_argument("Image::CopyToBuffer: out_buffer is null");
    MinImg wrapped_minimg;
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &wrapped_minimg, data, width, height, channels, TYP_UINT8, stride), "error while wrapping my image");
    MinImg out_minimg;
    // The output header takes the same stride, so row i starts at out_buffer + i * stride.
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &out_minimg, out_buffer, width, height, channels, TYP_UINT8, stride), "error while wrapping out image");
    NQ_THROW_IF_CALL_FAILED(CopyMinImage(&out_minimg, &wrapped_minimg), "error while copying min images");
    return stride * height;
}

// Runs the whole encoding just to measure it, and CopyBase64ToBuffer encodes again; the length
// holds only while the pixels stay unchanged between the two calls.
int Image::GetRequiredBase64BufferLength() const {
    MinImg wrapped_minimg;
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &wrapped_minimg, data, width, height, channels, TYP_UINT8, stride), "error while wrapping my image");
    int status = 0;
    const std::string text = EncodedBase64(wrapped_minimg, status);
    if (status != 0)
        throw std::invalid_argument("Image::GetRequiredBase64BufferLength: Can't EncodeImage. Error code: " +
                                    std::to_string(status));
    return static_cast<int>(text.size());
}

int Image::CopyBase64ToBuffer(char* out_buffer, int buffer_length) const {
    if (!out_buffer) throw std::invalid_argument("Image::CopyBase64ToBuffer: out_buffer is null");
    MinImg wrapped_minimg;
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &wrapped_minimg, data, width, height, channels, TYP_UINT8, stride), "error while wrapping my image");
    int status = 0;
    const std::string text = EncodedBase64(wrapped_minimg, status);
    if (status != 0)
        throw std::invalid_argument("Image::CopyBase64ToBuffer: can't EncodeImage. Error code: " + std::to_string(status));
    // The length is known only after encoding. Comparing as signed 64-bit values makes a negative
    // buffer_length fail instead of turning into a huge unsigned one. Nothing has been written to
    // out_buffer up to here.
    if (static_cast<int64_t>(text.size()) > buffer_length)
        throw std::invalid_argument("Image::CopyBase64ToBuffer: buffer_length is not large enough");
    std::memcpy(out_buffer, text.data(), text.size());
    return static_cast<int>(text.size());
}

}  // namespace nq::trellid
// clang-format on

/*
 * Brings files, encoded bytes, Base64 text, YUV frames and wrapped images to one form, a pixel
 * buffer with its size, stride and channel count, and passes it to the ProcessSnapshot overload
 * that takes a region. Overloads without a region use the whole frame as the orientation turns it.
 * Decoded inputs meet in ProcessLoaded, which drops a fourth channel first. Nothing here locks
 * process_mutex_: the concrete ProcessSnapshot does, and a std::mutex must not be locked twice by
 * one thread.
 */
#include "engine/trellid/detail/RecognitionSessionImpl.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "engine/image/Image.h"
#include "engine/image/ImageLoading.h"
#include "engine/trellid/detail/SessionsWatcher.h"
#include "engine/utils/Base64.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

namespace nq::trellid {

namespace {

// Frees a kit image on every way out of a front end.
struct ScopedImage {
    // Freed even if it was never filled, as happens to `reduced` in ProcessLoaded when the input
    // does not have four channels.
    MinImg image;
    ScopedImage() = default;
    ScopedImage(const ScopedImage&) = delete;
    ScopedImage& operator=(const ScopedImage&) = delete;
    ~ScopedImage() { FreeMinImage(&image); }
};

// Bytes spanned by the rows, padding included. A negative stride counts by its magnitude and is
// widened before the sign change, so the lowest int cannot overflow: stride -300 with height 100
// gives 30000.
std::size_t BufferSize(const MinImg& image) {
    const std::int64_t stride = image.stride < 0 ? -static_cast<std::int64_t>(image.stride) : image.stride;
    return static_cast<std::size_t>(stride * image.height);
}

// Twice the size of a width x height NV21 frame must equal three times its pixel count.
bool IsValidNv21(std::size_t size, int width, int height) {
    // Chroma is stored once per 2 x 2 block of pixels, so both sides must be even.
    if (width <= 0 || height <= 0 || width % 2 != 0 || height % 2 != 0) return false;
    const std::uint64_t pixels = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    // Doubling a larger size would wrap round and could match by accident.
    if (size > std::numeric_limits<std::uint64_t>::max() / 2) return false;
    // For 640 x 480 there are 307200 pixels, so a size of 460800 passes: both sides come to
    // 921600. Comparing multiples avoids a division that would round.
    return 2 * static_cast<std::uint64_t>(size) == 3 * pixels;
}

}  // namespace

// The two portrait orientations swap the sides, so a 640 x 480 input gives a region 480 wide and
// 640 high; the other orientations keep them.
Rectangle WholeFrameRegion(int width, int height, ImageOrientation orientation) {
    if (orientation == ImageOrientation::Portrait || orientation == ImageOrientation::InvertedPortrait) {
        return Rectangle(0, 0, height, width);
    }
    return Rectangle(0, 0, width, height);
}

// The prototype call gives dst the size of src with three channels, and the same index list for
// source and target keeps the channel order. The new pixels are left for the caller to free, which
// ProcessLoaded does through a ScopedImage.
void rbga2rgb(MinImg* dst, const MinImg* src) {
    NQ_THROW_IF_CALL_FAILED(CloneDimensionedMinImagePrototype(dst, src, 3));
    static constexpr int copychannels[3] = {0, 1, 2};
    NQ_THROW_IF_CALL_FAILED(CopyMinImageChannels(dst, src, copychannels, copychannels, 3));
}

RecognitionSessionImpl::RecognitionSessionImpl(const std::shared_ptr<SessionsWatcher>& watcher)
    : sessions_watcher_(watcher) {
    // Thrown before registration; as the destructor does not run for a constructor that throws, no
    // unregistering is attempted either.
    if (!sessions_watcher_) throw std::invalid_argument("RecognitionSessionImpl: no sessions watcher");
    sessions_watcher_->RegisterSession(this);
}

// The shared pointer held by the session keeps the watcher alive at least until this call.
RecognitionSessionImpl::~RecognitionSessionImpl() { sessions_watcher_->UnregisterSession(this); }

RecognitionResult RecognitionSessionImpl::ProcessSnapshot(std::uint8_t* data, std::size_t size, int width, int height,
                                                          int stride, int channels, ImageOrientation orientation) {
    return ProcessSnapshot(data, size, width, height, stride, channels, WholeFrameRegion(width, height, orientation),
                           orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessYUVSnapshot(std::uint8_t* data, std::size_t size, int width,
                                                             int height, const Rectangle& roi,
                                                             ImageOrientation orientation) {
    // Must come before the wrapping below, which derives the plane addresses from width and height
    // alone and relies on the buffer being long enough.
    if (data == nullptr || !IsValidNv21(size, width, height)) {
        throw std::invalid_argument("Bad input YUV data format");
    }
    MinImg image_0;  // luma
    MinImg image_1;  // V/U pairs
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage(&image_0, data, width, height, 1, TYP_UINT8, width));
    // The chroma plane follows the luma plane without a gap. At 640 x 480 it starts at byte 307200
    // and holds 240 rows of 320 two-byte pairs, so its stride is again the width, 640.
    std::uint8_t* const chroma = data + static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    NQ_THROW_IF_CALL_FAILED(
        WrapAlignedBufferWithMinImage(&image_1, chroma, width / 2, height / 2, 2, TYP_UINT8, width));

    // Lives until the nested ProcessSnapshot has returned, and is freed as well if the conversion
    // or the processing throws.
    ScopedImage rgb;
    MinImg& image_rgb = rgb.image;
    nq::utils::ThrowIfCallFailed(NewMinImagePrototype(&image_rgb, width, height, 3, TYP_UINT8),
                                 "NewMinImagePrototype(&image_rgb, width, height, 3, TYP_UINT8)",
                                 "Failed to allocate RGB image");
    nq::utils::ThrowIfCallFailed(YuvToRgbTransformImage(&image_rgb, &image_0, &image_1),
                                 "YuvToRgbTransformImage(&image_rgb, &image_0, &image_1)",
                                 "Failed to convert YUV image to RGB");
    return ProcessSnapshot(image_rgb.data, BufferSize(image_rgb), image_rgb.width, image_rgb.height, image_rgb.stride,
                           3, roi, orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessYUVSnapshot(std::uint8_t* data, std::size_t size, int width,
                                                             int height, ImageOrientation orientation) {
    return ProcessYUVSnapshot(data, size, width, height, WholeFrameRegion(width, height, orientation), orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImage(const Image& image, const Rectangle& roi,
                                                       ImageOrientation orientation) {
    // Deliberately a plain MinImg and not a ScopedImage: the pixels belong to the caller's image
    // and must not be freed here.
    MinImg wrapped_image;
    nq::utils::ThrowIfCallFailed(
        WrapAlignedBufferWithMinImage(&wrapped_image, image.data, image.width, image.height, image.channels, TYP_UINT8,
                                      image.stride),
        "WrapAlignedBufferWithMinImage( &wrapped_image, image.data, image.width, image.height, image.channels, "
        "TYP_UINT8, image.stride)");
    return ProcessSnapshot(wrapped_image.data, BufferSize(wrapped_image), wrapped_image.width, wrapped_image.height,
                           wrapped_image.stride, wrapped_image.channels, roi, orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImage(const Image& image, ImageOrientation orientation) {
    return ProcessImage(image, WholeFrameRegion(image.width, image.height, orientation), orientation);
}

// The caller keeps ownership of `loaded`; a null `roi` asks for the whole frame.
RecognitionResult RecognitionSessionImpl::ProcessLoaded(MinImg* loaded, const Rectangle* roi,
                                                        ImageOrientation orientation) {
    // Declared outside the branch because `image` may point to it until ProcessSnapshot returns.
    ScopedImage reduced;
    MinImg* image = loaded;
    if (loaded->channels == 4) {
        rbga2rgb(&reduced.image, loaded);
        image = &reduced.image;
    }
    const Rectangle region = roi != nullptr ? *roi : WholeFrameRegion(image->width, image->height, orientation);
    return ProcessSnapshot(image->data, BufferSize(*image), image->width, image->height, image->stride, image->channels,
                           region, orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImageFile(const std::string& image_file, const Rectangle& roi,
                                                           ImageOrientation orientation) {
    // Takes over the decoded pixels, so they are freed whether processing returns or throws.
    ScopedImage loaded;
    MinImg& image = loaded.image;
    nq::utils::ThrowIfCallFailed(nq::utils::LoadImage(&image, image_file.c_str()),
                                 "nq::utils::LoadImage(&image, image_file.c_str())",
                                 "Failed to load image from file " + image_file);
    return ProcessLoaded(&image, &roi, orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImageFile(const std::string& image_file,
                                                           ImageOrientation orientation) {
    ScopedImage loaded;
    MinImg& image = loaded.image;
    nq::utils::ThrowIfCallFailed(nq::utils::LoadImage(&image, image_file.c_str()),
                                 "nq::utils::LoadImage(&image, image_file.c_str())",
                                 "Failed to load image from file " + image_file);
    // The size is known only after decoding, so a null region leaves ProcessLoaded to work out the
    // whole frame.
    return ProcessLoaded(&image, nullptr, orientation);
}

namespace {

// Decodes in-memory bytes; the failure text names the buffer by address and length.
void LoadFromMemory(MinImg* image, const std::uint8_t* data, std::size_t size) {
    const int status = nq::utils::LoadImageData(image, data, size);
    // A status of zero or more is success; the address text is built only for a failure.
    if (status >= 0) return;
    std::ostringstream address;
    address << "mem://" << static_cast<const void*>(data) << "." << size << ".";
    nq::utils::ThrowIfCallFailed(status, "nq::utils::LoadImageData(&image, data, size)",
                                 "Failed to load image data from address " + address.str());
}

}  // namespace

RecognitionResult RecognitionSessionImpl::ProcessImageData(std::uint8_t* data, std::size_t size, const Rectangle& roi,
                                                           ImageOrientation orientation) {
    ScopedImage loaded;
    LoadFromMemory(&loaded.image, data, size);
    return ProcessLoaded(&loaded.image, &roi, orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImageData(std::uint8_t* data, std::size_t size,
                                                           ImageOrientation orientation) {
    ScopedImage loaded;
    LoadFromMemory(&loaded.image, data, size);
    return ProcessLoaded(&loaded.image, nullptr, orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImageDataBase64(const std::string& base64, const Rectangle& roi,
                                                                 ImageOrientation orientation) {
    // The decoded bytes must outlive the nested call, which reads them through a bare pointer. An
    // empty result is passed on with size 0 and left to the loader to refuse.
    std::vector<std::uint8_t> bytes = nq::utils::DecodeBase64(base64);
    return ProcessImageData(bytes.data(), bytes.size(), roi, orientation);
}

RecognitionResult RecognitionSessionImpl::ProcessImageDataBase64(const std::string& base64,
                                                                 ImageOrientation orientation) {
    std::vector<std::uint8_t> bytes = nq::utils::DecodeBase64(base64);
    return ProcessImageData(bytes.data(), bytes.size(), orientation);
}

}  // namespace nq::trellid

/*
 * Builds and transforms 8-bit images by laying MinImg headers over their pixels and calling the
 * image kit. Transforms write into a separate ScopedMinImg and hand it to Adopt as the last step,
 * so a failed kit call throws while the image still has its old pixels. `memown` decides whether
 * pixels are freed or merely forgotten: an owner is copied deeply, while a view is copied as a
 * view and is valid only as long as the pixels it points to. Transforming a view turns the image
 * into an owner of the result.
 */
#include "engine/image/Image.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/geometry/ProjectiveTransform.h"
#include "engine/image/ImageKit.h"
#include "engine/image/ImageLoading.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

// Failure messages quote each checked call as it is written here, so the formatter leaves this file alone.
// clang-format off

namespace nq::trellid {

using detail::ScopedMinImg;

namespace {

// Releases pixels the image owns; kit allocations start at `data`.
void ReleaseOwned(unsigned char* data, int width, int height, int stride, int channels) {
    MinImg owned;
    if (WrapAlignedBufferWithMinImage(&owned, data, width, height, channels, TYP_UINT8, stride) != MIN_OK) {
        // The header could not be laid: still give the allocation back.
        std::free(data);
        return;
    }
    // Marking the header as the owner is what makes FreeMinImage release the pixels and not just
    // drop the header.
    owned.memory = MM_OWNED;
    FreeMinImage(&owned);
}

quad2<double> ToQuad(const Quadrangle& q) {
    return {{q.points[0].x, q.points[0].y},
            {q.points[1].x, q.points[1].y},
            {q.points[2].x, q.points[2].y},
            {q.points[3].x, q.points[3].y}};
}

bool IsFinite(const Quadrangle& q) {
    for (const Point& p : q.points)
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

double Distance(const Point& a, const Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A kit header over an image's pixels (no copy); a failure names `operation`, the public one
// the header serves, at the line of its call.
MinImg Wrap(unsigned char* data, int width, int height, int stride, int channels, std::string_view operation,
            const std::source_location& where = std::source_location::current()) {
    MinImg wrapped_minimg;
    nq::utils::ThrowIfCallFailed(WrapAlignedBufferWithMinImage(&wrapped_minimg, data, width, height, channels, TYP_UINT8, stride),
                                 "WrapAlignedBufferWithMinImage( &wrapped_minimg, data, width, height, channels, TYP_UINT8, stride)",
                                 {}, operation, where.line());
    return wrapped_minimg;
}

// The result replaces the pixels, which are released when they were owned.
void Adopt(Image& image, ScopedMinImg& result) {
    // Releasing the result moves ownership of its pixels out of the scope guard, which then has
    // nothing to free. The old pixels go next, while the fields still describe them; a view's old
    // pixels are only forgotten.
    const MinImg adopted = result.release();
    if (image.memown && image.data)
        ReleaseOwned(image.data, image.width, image.height, image.stride, image.channels);
    image.data = adopted.data;
    image.width = adopted.width;
    image.height = adopted.height;
    image.stride = adopted.stride;
    image.channels = adopted.channels;
    image.memown = true;
}

// A view of pixels someone else owns is copied as a view: no pixels are copied.
void ShareView(Image& image, const Image& other) {
    // memown is not touched, so the target must be newly constructed or cleared: if it were still
    // true, the image would later free pixels it does not own.
    image.data = other.data;
    image.width = other.width;
    image.height = other.height;
    image.stride = other.stride;
    image.channels = other.channels;
}

}  // namespace

Image::Image() : data(nullptr), width(0), height(0), stride(0), channels(0), memown(false) {}

Image::Image(unsigned char* inp_data, std::size_t size, int inp_width, int inp_height, int inp_stride,
             int inp_channels)
    : Image() {
    MinImg input_minimg;
    // This header only borrows the caller's buffer; the pixels are copied further down into memory
    // of the image's own.
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &input_minimg, inp_data, inp_width, inp_height, inp_channels, TYP_UINT8, inp_stride));
    // The rows span (height - 1) * |stride| + width * channels bytes; a shorter buffer would be
    // read past its end.
    if (inp_height > 0 && inp_width > 0 && inp_channels > 0) {
        // With 10 by 4 pixels, 3 channels and a stride of 32, that is 3 * 32 + 30 = 126 bytes, as
        // the last row needs no padding. The 64-bit types keep large products from overflowing
        // int.
        const int64_t rowBytes = static_cast<int64_t>(inp_width) * inp_channels;
        const int64_t step = std::llabs(static_cast<int64_t>(input_minimg.stride));
        const int64_t needed = static_cast<int64_t>(inp_height - 1) * step + rowBytes;
        if (static_cast<uint64_t>(needed) > size) {
            throw std::invalid_argument("Image::Image: buffer of " + std::to_string(size) +
                                        " bytes is shorter than the " + std::to_string(needed) +
                                        " bytes its rows need");
        }
    }
    ScopedMinImg wrapped_minimg;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&wrapped_minimg, &input_minimg));
    NQ_THROW_IF_CALL_FAILED(CopyMinImage(&wrapped_minimg, &input_minimg));
    Adopt(*this, wrapped_minimg);
}

Image::Image(unsigned char* inp_data, std::size_t size, int inp_width, int inp_height) : Image() {
    const int64_t area = static_cast<int64_t>(inp_width) * inp_height;
    // The input is a full-size luma plane followed by a half-size plane of chroma pairs, 1.5 bytes
    // per pixel. For 4 by 2 pixels the area is 8 and the size must be 12, since 12 * 2 = 8 * 3.
    // Comparing multiples avoids a fraction, and even sides make the halves exact.
    if (inp_width <= 0 || inp_height <= 0 || inp_width % 2 != 0 || inp_height % 2 != 0 || !inp_data ||
        static_cast<uint64_t>(size) * 2 != static_cast<uint64_t>(area) * 3) {
        throw std::runtime_error("Bad input YUV data format");
    }
    MinImg image_0, image_1;
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage(&image_0, inp_data, inp_width, inp_height, 1, TYP_UINT8, inp_width));
    // Half the width times two channels is again inp_width bytes a row, so the second plane keeps
    // the stride of the first and starts right after its `area` bytes.
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage(&image_1, inp_data + area, inp_width / 2, inp_height / 2, 2, TYP_UINT8, inp_width));
    ScopedMinImg wrapped_minimg;
    NQ_THROW_IF_CALL_FAILED(NewMinImagePrototype( &wrapped_minimg, inp_width, inp_height, 3, TYP_UINT8));
    NQ_THROW_IF_CALL_FAILED(YuvToRgbTransformImage(&wrapped_minimg, &image_0, &image_1));
    Adopt(*this, wrapped_minimg);
}

Image::Image(const std::string& image_filename) : Image() {
    ScopedMinImg loaded_image;
    NQ_THROW_IF_CALL_FAILED(nq::utils::LoadImage(&loaded_image, image_filename.c_str()));
    Adopt(*this, loaded_image);
}

Image::Image(const Image& copy) : Image() {
    // The delegated constructor left memown false, which ShareView relies on, so the copy of a
    // view never frees the shared pixels.
    if (!copy.memown) {
        ShareView(*this, copy);
        return;
    }
    MinImg wrapped_copy;
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &wrapped_copy, copy.data, copy.width, copy.height, copy.channels, TYP_UINT8, copy.stride));
    ScopedMinImg wrapped_minimg;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&wrapped_minimg, &wrapped_copy));
    NQ_THROW_IF_CALL_FAILED(CopyMinImage(&wrapped_minimg, &wrapped_copy));
    Adopt(*this, wrapped_minimg);
}

Image& Image::operator=(const Image& other) {
    // Without this test, Clear would drop the very pixels that are about to be copied.
    if (this == &other) return *this;
    // Frees the old pixels and leaves memown false for the view branch. If a later call throws,
    // the image stays empty and does not get its old contents back.
    Clear();
    if (!other.memown) {
        ShareView(*this, other);
        return *this;
    }
    MinImg wrapped_other;
    NQ_THROW_IF_CALL_FAILED(WrapAlignedBufferWithMinImage( &wrapped_other, other.data, other.width, other.height, other.channels, TYP_UINT8, other.stride));
    ScopedMinImg wrapped_minimg;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&wrapped_minimg, &wrapped_other));
    NQ_THROW_IF_CALL_FAILED(CopyMinImage(&wrapped_minimg, &wrapped_other));
    Adopt(*this, wrapped_minimg);
    return *this;
}

Image::~Image() { Clear(); }

void Image::Clear() {
    if (memown && data) ReleaseOwned(data, width, height, stride, channels);
    data = nullptr;
    width = height = stride = channels = 0;
    memown = false;
}

void Image::ForceMemoryOwner() {
    if (memown) return;
    const MinImg wrapped_minimg = Wrap(data, width, height, stride, channels, "void nq::trellid::Image::ForceMemoryOwner()");
    ScopedMinImg copy_image;
    NQ_THROW_IF_CALL_FAILED(AssignMinImage(&copy_image, &wrapped_minimg));
    // memown is still false here, so Adopt leaves the formerly shared pixels to their owner.
    Adopt(*this, copy_image);
}

void Image::Resize(int new_width, int new_height) {
    const MinImg wrapped_minimg = Wrap(data, width, height, stride, channels, "void nq::trellid::Image::Resize(int, int)");
    ScopedMinImg scaled_minimg;
    NQ_THROW_IF_CALL_FAILED(CloneResizedMinImagePrototype( &scaled_minimg, &wrapped_minimg, new_width, new_height));
    NQ_THROW_IF_CALL_FAILED(ScaleImage(&scaled_minimg, &wrapped_minimg, QO_SUBPIXEL));
    // Adopt may free the pixels that wrapped_minimg points to, so it must follow the last use of
    // that header.
    Adopt(*this, scaled_minimg);
}

void Image::Crop(const Quadrangle& quad, int cr_width, int cr_height) {
    if (cr_width <= 0 || cr_height <= 0) throw std::runtime_error("Image::Crop: invalid size");
    const MinImg wrapped_minimg = Wrap(data, width, height, stride, channels, "void nq::trellid::Image::Crop(const nq::trellid::Quadrangle &, int, int)");
    ScopedMinImg cropped_minimg;
    NQ_THROW_IF_CALL_FAILED(CloneResizedMinImagePrototype( &cropped_minimg, &wrapped_minimg, cr_width, cr_height));
    const quad2<double> q = ToQuad(quad);
    const size2<double> size(cr_width, cr_height), origin(0, 0);
    if (!IsFinite(quad) || !nq::geo::ProjectiveTransform::CanCompute(q, size, origin))
        throw std::runtime_error("Image::Crop: cannot compute projective transform given the quad and destination size");
    // Maps the output rectangle onto the quadrangle in the source, the direction the warp needs to
    // find where each output pixel comes from. Output (0, 0) maps to corner 0 and (cr_width, 0) to
    // corner 1.
    const nq::geo::ProjectiveTransform dst_to_src(q, size, origin);
    // The warp leaves pixels whose source lies outside the image alone: make them black.
    ZeroFillMinImage(&cropped_minimg);
    NQ_THROW_IF_CALL_FAILED(ProjectiveTransformImage(&cropped_minimg, &wrapped_minimg, dst_to_src.coeffs, 0, QO_SUBPIXEL));
    Adopt(*this, cropped_minimg);
}

void Image::Crop(const Quadrangle& quad) {
    if (!IsFinite(quad))
        throw std::runtime_error("Image::Crop: cannot compute projective transform given the quad and destination size");
    const Point* p = quad.points;
    // Each side is the mean of two opposite edges, rounded: top and bottom edges of 100 and 104
    // give a width of 102.
    const double w = detail::RoundHalfAway((Distance(p[0], p[1]) + Distance(p[2], p[3])) / 2);
    const double h = detail::RoundHalfAway((Distance(p[1], p[2]) + Distance(p[3], p[0])) / 2);
    // The test comes before the casts because converting a double outside int's range is
    // undefined.
    if (!detail::FitsInt(w) || !detail::FitsInt(h)) throw std::runtime_error("Image::Crop: invalid size");
    Crop(quad, static_cast<int>(w), static_cast<int>(h));
}

void Image::FlipVertical() {
    const MinImg wrapped_minimg = Wrap(data, width, height, stride, channels, "void nq::trellid::Image::FlipVertical()");
    ScopedMinImg flipped_minimg;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&flipped_minimg, &wrapped_minimg));
    NQ_THROW_IF_CALL_FAILED(FlipMinImage(&flipped_minimg, &wrapped_minimg, DirectionOption::DO_VERTICAL));
    Adopt(*this, flipped_minimg);
}

void Image::FlipHorizontal() {
    const MinImg wrapped_minimg = Wrap(data, width, height, stride, channels, "void nq::trellid::Image::FlipHorizontal()");
    ScopedMinImg flipped_minimg;
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&flipped_minimg, &wrapped_minimg));
    // Differs from FlipVertical only in the direction passed here and the operation named when the
    // wrap fails.
    NQ_THROW_IF_CALL_FAILED(FlipMinImage(&flipped_minimg, &wrapped_minimg, DirectionOption::DO_HORIZONTAL));
    Adopt(*this, flipped_minimg);
}

}  // namespace nq::trellid
// clang-format on

#pragma once

#include <cstddef>
#include <string>

#include "engine/geometry/Quadrangle.h"
#include "engine/geometry/Rectangle.h"

namespace nq::trellid {

// The engine's image: 8-bit interleaved pixels in rows, owning its pixels or viewing someone
// else's. Owned pixels are kit allocations (rows aligned to 16 bytes, `data` at the start).
// Pixel work is done by the image kit; failed kit calls throw std::runtime_error through
// nq::utils::ThrowIfCallFailed.
class Image {
public:
    // The empty image: no pixels, not owner.
    Image();
    // Copies a caller's buffer (row i at inp_data + i * inp_stride; stride 0 means packed rows).
    // Throws std::invalid_argument when `size` is shorter than the rows need.
    Image(unsigned char* inp_data, std::size_t size, int inp_width, int inp_height, int inp_stride, int inp_channels);
    // Converts an NV21 frame (luma plane, then V/U pairs) into a 3-channel RGB image. Throws
    // std::runtime_error "Bad input YUV data format" for odd or non-positive sizes or a size other
    // than width * height * 3 / 2.
    Image(unsigned char* inp_data, std::size_t size, int inp_width, int inp_height);
    // Loads an image file.
    explicit Image(const std::string& image_filename);
    // Copying an owner copies its pixels; copying a view makes a second view.
    Image(const Image& copy);
    Image& operator=(const Image& other);
    ~Image();

    int GetWidth() const { return width; }
    int GetHeight() const { return height; }
    int GetStride() const { return stride; }
    int GetChannels() const { return channels; }
    bool IsMemoryOwner() const { return memown; }

    // Releases owned pixels and zeroes every member.
    void Clear();
    // Makes a view own a private copy of its pixels.
    void ForceMemoryOwner();
    void Resize(int new_width, int new_height);
    // Projective rectification of `quad` (corner i onto destination corner i: top-left,
    // top-right, bottom-right, bottom-left) onto a cr_width x cr_height image. Pixels whose source
    // lies outside the image are black.
    void Crop(const Quadrangle& quad, int cr_width, int cr_height);
    // The same with width and height from the mean lengths of opposite sides.
    void Crop(const Quadrangle& quad);
    void FlipVertical();
    void FlipHorizontal();

    // Mosaic over a rectangle or quadrangle grown by `pixel_expand` on every side.
    void MaskImageRegionRectangle(Rectangle rect, int pixel_expand);
    void MaskImageRegionQuadrangle(Quadrangle quad, int pixel_expand);

    // Writes a JPEG file (by extension; other formats are refused by the kit).
    void Save(const std::string& image_filename) const;
    // stride * height.
    int GetRequiredBufferLength() const;
    // Copies the rows with the image's own stride; returns stride * height.
    int CopyToBuffer(char* out_buffer, int buffer_length) const;
    // Length of the Base64 text of the image's JPEG encoding (no terminating zero).
    int GetRequiredBase64BufferLength() const;
    // Writes that text without a terminating zero; returns its length.
    int CopyBase64ToBuffer(char* out_buffer, int buffer_length) const;

    // Sharpness in [0, 256/255): the `quantile` of the weaker of the horizontal and vertical
    // neighbour-difference magnitudes, divided by 255.
    double EstimateFocusScore(double quantile) const;

    unsigned char* data;
    int width;
    int height;
    int stride;
    int channels;
    bool memown;
};

}  // namespace nq::trellid

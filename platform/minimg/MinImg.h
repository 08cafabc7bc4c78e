#pragma once
// The image kit: a plain image header plus the operations the detection engine calls on it.
//
// Every operation returns 0 or one of the negative statuses MIN_*; none throws. Images are
// described by MinImg headers that either own a kit allocation (memory == MM_OWNED) or view memory
// that belongs to someone else (MM_VIEW). Destinations are checked for size, channels and type
// before anything is written; a mismatch is MIN_BAD_ARGS and the destination is left as it was.
//
// Rules of the kit that callers rely on:
//  - allocations have rows aligned to 16 bytes and `data` at the start of the allocation;
//  - a stride may be negative: row y starts at data + y * stride (rows run upward in memory);
//  - |stride| must be at least width * channels * element size when an image has more than one row
//    (checked by every operation that reads or writes pixels, not by the wraps);
//  - uint32 images (integral images, histograms) wrap around modulo 2^32.
//
// Headers are plain values: copying a header does not copy pixels, and an owning header must be
// freed exactly once (FreeMinImage clears the header, so freeing it again is harmless).

#include <array>
#include <cstddef>
#include <cstdint>

// Statuses (plain ints, so that every operation returns an int).
inline constexpr int MIN_OK = 0;
inline constexpr int MIN_BAD_ARGS = -1;
inline constexpr int MIN_NO_MEMORY = -2;
inline constexpr int MIN_NOT_IMPLEMENTED = -3;
inline constexpr int MIN_INTERNAL_ERROR = -4;
inline constexpr int MIN_FILE_ERROR = -5;
inline constexpr int MIN_NOT_SUPPORTED = -6;
inline constexpr int MIN_BAD_STATE = -7;
inline constexpr int MIN_NO_SENSE = -8;

// "BAD_ARGS", "NO_MEMORY", ... for -1..-8, "NO_ERRORS" for 0, "UKNOWN_ERROR_CODE" otherwise.
const char* MinStatusName(int status);

// Scalar types. The numeric codes are part of the interface (model files and callers use them).
enum MinTyp : int {
    TYP_UINT1 = 0,  // not supported by any operation
    TYP_UINT8 = 1,
    TYP_UINT16 = 2,
    TYP_UINT32 = 3,
    TYP_UINT64 = 4,
    TYP_INT8 = 5,
    TYP_INT16 = 6,
    TYP_INT32 = 7,
    TYP_INT64 = 8,
    TYP_REAL16 = 9,  // not supported by any operation
    TYP_REAL32 = 10,
    TYP_REAL64 = 11,
};

// Who owns the pixels a header points to.
enum MinMemory : int {
    MM_VIEW = 0,   // someone else's memory: FreeMinImage only clears the header
    MM_OWNED = 1,  // a kit allocation: FreeMinImage releases it
};

struct MinImg {
    int width = 0;
    int height = 0;
    int stride = 0;    // bytes from row y to row y + 1; may be negative
    int channels = 0;  // interleaved samples per pixel
    MinTyp type = TYP_UINT8;
    MinMemory memory = MM_VIEW;
    uint8_t* data = nullptr;  // first byte of row 0
};

struct MinSize {
    int width = 0;
    int height = 0;
};

struct MinRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

struct MinPoint {
    int x = 0;
    int y = 0;
};

enum QualityOption : int {
    QO_PIXEL = 0,     // area average to shrink, nearest pixel to enlarge / nearest-pixel warps
    QO_SUBPIXEL = 1,  // area average to shrink, bilinear to enlarge / bilinear warps
};

enum BorderOption : int {
    BO_VOID = 0,      // pixels outside the image take no part
    BO_CONSTANT = 1,  // pixels outside the image have a given value
    BO_REPEAT = 2,    // pixels outside the image repeat the nearest edge pixel
};

enum DirectionOption : int {
    DO_HORIZONTAL = 0,
    DO_VERTICAL = 1,
};

// Channel reductions (ReduceImageChannels).
enum ChannelOperation : int {
    COOP_AVE = 0,  // mean of the channels (integer types: rounded half up)
    COOP_MIN = 1,
    COOP_MAX = 2,
    COOP_SUM = 3,    // saturating for integer types
    COOP_NORM = 4,   // Euclidean norm, rounded half up, saturating
    COOP_RANGE = 5,  // largest minus smallest channel
};

// Per-sample binary operations (MergeImage): dst = a op b. Integer types saturate.
enum BinaryOperation : int {
    BIOP_ADD = 0,
    BIOP_DIF = 1,  // a - b
    BIOP_MUL = 2,
    BIOP_MIN = 3,
    BIOP_MAX = 4,
    BIOP_ADF = 5,  // |a - b|
    BIOP_DIV = 6,  // a / b; integer division by 0 gives 0
    BIOP_AVE = 7,  // rounded mean: (a + b + 1) >> 1 for integers, (a + b) / 2 for reals
};

enum UnaryOperation : int {
    UNOP_ABS = 0,  // saturating for signed integer types
    UNOP_NEG = 1,  // saturating
    UNOP_INV = 2,  // bitwise not for integer types, 1 - v for reals
};

// Gradient masks (GetImageGradient).
enum GradientMaskOption : int {
    // dx(x, y) = f(x + 1, y) - f(x - 1, y), dy(x, y) = f(x, y + 1) - f(x, y - 1), not halved;
    // the first and last column of dx and the first and last row of dy are 0.
    GMO_STRAIGHT_CROSS_DRAFT = 0,
};

// Integral images (IntegrateImage).
enum IntegrationOption : int {
    IO_ROWS = 0,     // running sums along each row
    IO_COLUMNS = 1,  // running sums down each column
    IO_BOTH = 2,     // inclusive sums over [0, x] x [0, y]: columns first, then rows
};

// Fast Hough transform parameters. The angle ranges use the numbering of OpenCV's ximgproc
// (5 = lines within 45 degrees of horizontal); the operations use the kit's own numbering.
enum FhtAngleRange : int {
    FHT_AR_0_45 = 0,
    FHT_AR_45_90 = 1,
    FHT_AR_90_135 = 2,
    FHT_AR_315_0 = 3,
    FHT_AR_315_45 = 4,
    FHT_AR_45_135 = 5,
    FHT_AR_315_135 = 6,
};
enum FhtOperation : int {
    FHT_OP_MIN = 0,
    FHT_OP_MAX = 1,
    FHT_OP_AVE = 2,
    FHT_OP_SUM = 3,
};
enum FhtCentring : int {
    FHT_RAW = 0,
    FHT_DESKEW = 1,
};
enum FhtLineFlags : int {
    FHT_LINE_STRICT = 0,          // segment clipped to the image
    FHT_LINE_IGNORE_BORDERS = 1,  // raw segment without border checks
};

// ---------------------------------------------------------------------------------------------
// Header facts.

// Bytes of one scalar of the type; 0 for TYP_UINT1, TYP_REAL16 and unknown codes.
int GetMinTypeSize(MinTyp type);
template <typename T>
constexpr MinTyp GetMinTypByCType();
template <>
constexpr MinTyp GetMinTypByCType<uint8_t>() {
    return TYP_UINT8;
}
template <>
constexpr MinTyp GetMinTypByCType<uint16_t>() {
    return TYP_UINT16;
}
template <>
constexpr MinTyp GetMinTypByCType<uint32_t>() {
    return TYP_UINT32;
}
template <>
constexpr MinTyp GetMinTypByCType<uint64_t>() {
    return TYP_UINT64;
}
template <>
constexpr MinTyp GetMinTypByCType<int8_t>() {
    return TYP_INT8;
}
template <>
constexpr MinTyp GetMinTypByCType<int16_t>() {
    return TYP_INT16;
}
template <>
constexpr MinTyp GetMinTypByCType<int32_t>() {
    return TYP_INT32;
}
template <>
constexpr MinTyp GetMinTypByCType<int64_t>() {
    return TYP_INT64;
}
template <>
constexpr MinTyp GetMinTypByCType<float>() {
    return TYP_REAL32;
}
template <>
constexpr MinTyp GetMinTypByCType<double>() {
    return TYP_REAL64;
}

// The image's scalar type code, or MIN_BAD_ARGS for a null header.
int GetMinImageType(const MinImg* image);
// Bits of one pixel (all channels), or a negative status.
int GetMinImageBitsPerPixel(const MinImg* image);
// Pointer to row y, or null when y is outside the image (any border option: no row is invented).
uint8_t* GetMinImageLine(const MinImg* image, int y, BorderOption border = BO_VOID);
// 0 when the header describes readable pixels (or an empty image), MIN_BAD_ARGS otherwise.
int AssureMinImageIsValid(const MinImg* image);
// 0 when the image is valid and has the type (and, where given as >= 0, the channels and size).
int AssureMinImageFits(const MinImg* image, MinTyp type, int channels = -1, int width = -1, int height = -1);
// 0 when both have the same width, height, channels and type; 1 when they differ;
// MIN_BAD_ARGS for a null header.
int CompareMinImagePrototypes(const MinImg* a, const MinImg* b);

// ---------------------------------------------------------------------------------------------
// Allocation. The header must not hold pixels yet (null data), else MIN_BAD_ARGS. With
// allocate = false only the header is filled (no pixels).

// Allocates pixels for a header whose width, height, channels and type are set.
int AllocMinImage(MinImg* image);
// Releases an owned allocation and clears the header; a view or an empty header is only cleared.
int FreeMinImage(MinImg* image);
int NewMinImagePrototype(MinImg* image, int width, int height, int channels, MinTyp type, bool allocate = true);
int CloneMinImagePrototype(MinImg* dst, const MinImg* src, bool allocate = true);
int CloneResizedMinImagePrototype(MinImg* dst, const MinImg* src, int width, int height, bool allocate = true);
int CloneDimensionedMinImagePrototype(MinImg* dst, const MinImg* src, int channels, bool allocate = true);
int CloneRetypifiedMinImagePrototype(MinImg* dst, const MinImg* src, MinTyp type, bool allocate = true);
// Width and height exchanged.
int CloneTransposedMinImagePrototype(MinImg* dst, const MinImg* src, bool allocate = true);
// The one-channel image of `type` that FastHoughTransform of src with these parameters fills.
int CloneFHTMinImagePrototype(MinImg* dst, const MinImg* src, MinTyp type, int angleRange, int centring,
                              bool allocate = true);
// Frees whatever dst holds, then makes it an owned copy of src.
int AssignMinImage(MinImg* dst, const MinImg* src);

// ---------------------------------------------------------------------------------------------
// Views (no copy; the header becomes MM_VIEW). Refuse a null pointer and negative sizes.

// stride 0 means width * channels * element size; a negative stride means rows run upward.
int WrapAlignedBufferWithMinImage(MinImg* image, void* data, int width, int height, int channels, MinTyp type,
                                  int stride);
// Rows packed without padding.
int WrapSolidBufferWithMinImage(MinImg* image, void* data, int width, int height, int channels, MinTyp type);
// A 1 x 1 one-channel image over one scalar.
int WrapScalarWithMinImage(MinImg* image, void* scalar, MinTyp type);
// A size x 1 (DO_HORIZONTAL) or 1 x size (DO_VERTICAL) one-channel image over an array.
int WrapScalarVectorWithMinImage(MinImg* image, void* vector, int size, DirectionOption direction, MinTyp type);
// The rectangle (x, y, width, height) of src; it must lie inside src (empty rectangles allowed).
int GetMinImageRegion(MinImg* dst, const MinImg* src, int x, int y, int width, int height);
// A one-channel view whose rows hold width * channels samples.
int UnfoldMinImageChannels(MinImg* dst, const MinImg* src);

// ---------------------------------------------------------------------------------------------
// Pixel copies and fills. dst and src have equal prototypes unless said otherwise.

int CopyMinImage(const MinImg* dst, const MinImg* src);
// dst channel dstChannels[i] = src channel srcChannels[i], for i < count; other dst channels stay.
int CopyMinImageChannels(const MinImg* dst, const MinImg* src, const int* dstChannels, const int* srcChannels,
                         int count);
// Every pixel set to one pixel value (channels * element size bytes).
int FillMinImage(const MinImg* image, const void* pixel);
int ZeroFillMinImage(const MinImg* image);
// DO_VERTICAL reverses the rows, DO_HORIZONTAL the pixels of each row. dst may be src.
int FlipMinImage(const MinImg* dst, const MinImg* src, DirectionOption direction);
// dst (height x width) = src transposed.
int TransposeMinImage(const MinImg* dst, const MinImg* src);
// dst = src turned `quarterTurns` times clockwise (any integer; taken modulo 4).
int RotateMinImageBy90(const MinImg* dst, const MinImg* src, int quarterTurns);

// ---------------------------------------------------------------------------------------------
// Values.

// dst = src converted to dst's type: integers saturate; reals to integers round half up
// (floor(v + 0.5)) and saturate; NaN becomes 0.
int ConvertImage(const MinImg* dst, const MinImg* src);
int OperateImageUnary(const MinImg* dst, const MinImg* src, UnaryOperation op);
// dst = a op b per sample. b may be a 1 x 1 image (one scalar or one pixel) applied everywhere.
// dst may be a or b.
int MergeImage(const MinImg* dst, const MinImg* a, const MinImg* b, BinaryOperation op);
// dst (one channel, src's size and type) = the channels of src reduced by op; a one-channel src
// is copied.
int ReduceImageChannels(const MinImg* dst, const MinImg* src, ChannelOperation op);
// dst (TYP_UINT32 or TYP_INT32, src's size and channels) = running sums of an integer src;
// 32-bit wrap-around.
int IntegrateImage(const MinImg* dst, const MinImg* src, IntegrationOption option);
// hist: TYP_UINT32 one-channel image of n samples (any shape), set (not added) to the counts of
// a one-channel integer image's values: bounds {lo, hi}, bin = (v - lo) * n / (hi - lo + 1);
// values outside the bounds are not counted.
int Compute1ChImageHistogram(const MinImg* hist, const int bounds[2], const MinImg* image);
// Smallest and largest sample over all channels; either output may be null.
int GetImageValueBounds(const MinImg* image, double* minValue, double* maxValue);
// Gradients of a one-channel image (dx and dy like src; either may be null). Only BO_VOID.
int GetImageGradient(const MinImg* dx, const MinImg* dy, const MinImg* src, GradientMaskOption mask,
                     BorderOption border);
// NV21: y is the luma plane (w x h, one channel), uv the chroma plane (w/2 x h/2, two channels,
// V then U). dst: w x h RGB (three channels), all TYP_UINT8. With trunc() toward zero:
// R = Y + trunc(1.370705 (V-128)), G = Y - trunc(0.698001 (V-128) + 0.337633 (U-128)),
// B = Y + trunc(1.732446 (U-128)), each clamped to 0..255.
int YuvToRgbTransformImage(const MinImg* dst, const MinImg* y, const MinImg* uv);
// Linear stretch of the sample range of an 8-bit image onto [outLow, outHigh] (negative: 0 and
// 255), over all channels jointly (mode 0). lowClip and highClip are fractions of samples
// ignored at either end when the range is measured. A flat image is copied. dst may be src.
int AutoContrastImage(const MinImg* dst, const MinImg* src, int mode, double lowClip, double highClip, double outLow,
                      double outHigh);
// Otsu's threshold of a one-channel 8-bit image: 255 where the value is above the level, else 0
// (inverted when `inverse`).
int BinarizeOtsuImage(const MinImg* dst, const MinImg* src, bool inverse);

// ---------------------------------------------------------------------------------------------
// Geometry and filters.

// Resamples src onto dst's size (same channels and type). Shrinking averages areas; enlarging
// repeats the nearest pixel (QO_PIXEL) or interpolates bilinearly (QO_SUBPIXEL); each axis by
// its own rule. Equal sizes copy.
int ScaleImage(const MinImg* dst, const MinImg* src, QualityOption quality);
// For every dst pixel (x, y): (u, v, w) = M (x, y, 1) with M the row-major 3 x 3 matrix, and the
// pixel is sampled at (u / w, v / w) of src (bilinear for QO_SUBPIXEL, nearest for QO_PIXEL).
// Where that lies outside src the pixel becomes `background` (one pixel value) or, with a null
// background, is not written (a pixel whose nearest source pixel is inside is written; bilinear
// sampling then repeats the edge pixels).
int ProjectiveTransformImage(const MinImg* dst, const MinImg* src, const double* matrix, const void* background,
                             QualityOption quality);
int ProjectiveTransformImage(const MinImg* dst, const MinImg* src, const double (*matrix)[3], const void* background,
                             QualityOption quality);
inline int ProjectiveTransformImage(const MinImg* dst, const MinImg* src, const std::array<double, 9>& matrix,
                                    const void* background, QualityOption quality) {
    return ProjectiveTransformImage(dst, src, matrix.data(), background, quality);
}
// Morphology with a (2 rx + 1) x (2 ry + 1) rectangle; only BO_VOID (outside pixels take no part).
int DilateImage(const MinImg* dst, const MinImg* src, int rx, int ry, BorderOption border, const void* borderValue);
int ErodeImage(const MinImg* dst, const MinImg* src, int rx, int ry, BorderOption border, const void* borderValue);
// Separable Gaussian smoothing; a sigma of 0 leaves that axis alone; kernel radius round(3 sigma).
// With BO_VOID the taps outside the image are left out and the rest renormalised. Integer
// results are rounded half up.
int GaussFilterImage(const MinImg* dst, const MinImg* src, double sigmaX, double sigmaY, BorderOption border,
                     const void* borderValue);
// 8-bit src through the binomial (1 4 6 4 1) / 16 along both axes into dst of src's size and
// channels (may be src itself); edge rows and columns repeated beyond the image, rounded half up.
int BinomialBlurImage(const MinImg* dst, const MinImg* src);
// Fast Hough transform of a one-channel image into dst (made by CloneFHTMinImagePrototype).
// With TYP_UINT16 cells a sum above 65535 saturates at 65535 (the OpenCV transform does so).
int FastHoughTransform(const MinImg* dst, const MinImg* src, int angleRange, int operation, int centring);
// The segment (x1, y1, x2, y2) in src coordinates of the line of Hough cell `cell`.
int HoughPoint2Line(int segment[4], MinPoint cell, const MinImg* src, int angleRange, int centring, int flags);

// ---------------------------------------------------------------------------------------------
// Image files. Paths are file names only. Decoded images are 8-bit with 1, 3 (RGB) or 4 (RGBA)
// channels.

// Fills width, height, channels and type of the header from the file (no pixels).
int GetMinImageFileProps(const char* path, MinImg* image);
// Decodes the file into an allocated image of exactly those properties.
int LoadMinImage(const char* path, const MinImg* image);
// The same for encoded bytes in memory. JPEG and PNG sizes are read from the header, without
// decoding; an image of more than kMinMaxImagePixels pixels is refused (MIN_NOT_SUPPORTED) before
// any decoding, here and by LoadMinImageFromMemory.
inline constexpr std::int64_t kMinMaxImagePixels = std::int64_t{1} << 26;  // 64 Mpx
int GetMinImageMemoryProps(const void* bytes, size_t size, MinImg* image);
int LoadMinImageFromMemory(const void* bytes, size_t size, const MinImg* image);
// Chooses the format by the extension (case-insensitive): "jpg"/"jpeg" write a baseline JPEG
// (quality 90, see EncodeMinImageJpeg); "tif", "tiff", "png", "webp" give MIN_NOT_SUPPORTED;
// "lst", "txt" MIN_NOT_IMPLEMENTED; anything else, or a file that cannot be created,
// MIN_FILE_ERROR.
int SaveMinImage(const char* path, const MinImg* image);

// Receives encoded bytes; returns 0 when it took all `length` bytes.
using MinByteWriter = int (*)(void* context, const uint8_t* data, int length);
// Baseline JPEG of an 8-bit image: 1 channel grey, 3 channels RGB (stored as YCbCr), any other
// count as that many components without colour conversion. The writer gets 1024-byte blocks and
// one final partial block (none when the stream ends on a block boundary).
// MIN_BAD_ARGS for a bad image, MIN_NOT_SUPPORTED for a type other than TYP_UINT8,
// MIN_INTERNAL_ERROR when the encoder fails, MIN_FILE_ERROR when the writer refuses bytes.
int EncodeMinImageJpeg(const MinImg* image, int quality, MinByteWriter writer, void* context);

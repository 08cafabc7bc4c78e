// Headers, allocation, views, copies, fills and flips of the kit (turns: MinImgTurns.cpp).

#include "platform/minimg/MinImg.h"
#include "platform/minimg/MinImgDetail.h"
#include "platform/minimg/MinImgOpenCv.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

using namespace minimg_detail;

namespace {

// Bytes to which both the start of an allocation and each of its rows are aligned. It must stay a
// power of two that std::aligned_alloc accepts.
constexpr int64_t kRowAlignment = 16;

// Shared by the prototype functions below. A dst that still has pixels is refused, since
// overwriting its header would lose the only pointer to them; free it first. If the allocation
// fails, dst keeps the new header without pixels.
int prototype(MinImg* dst, int width, int height, int channels, MinTyp type, bool allocate) {
    if (!dst || dst->data) return MIN_BAD_ARGS;
    if (width < 0 || height < 0 || channels <= 0 || GetMinTypeSize(type) == 0) return MIN_BAD_ARGS;
    MinImg header;
    header.width = width;
    header.height = height;
    header.channels = channels;
    header.type = type;
    *dst = header;
    return allocate ? AllocMinImage(dst) : MIN_OK;
}

}  // namespace

// Returns string literals, so the result must not be freed and stays valid for the whole run.
const char* MinStatusName(int status) {
    switch (status) {
        case MIN_OK:
            return "NO_ERRORS";
        case MIN_BAD_ARGS:
            return "BAD_ARGS";
        case MIN_NO_MEMORY:
            return "NO_MEMORY";
        case MIN_NOT_IMPLEMENTED:
            return "NOT_IMPLEMENTED";
        case MIN_INTERNAL_ERROR:
            return "INTERNAL_ERROR";
        case MIN_FILE_ERROR:
            return "FILE_ERROR";
        case MIN_NOT_SUPPORTED:
            return "NOT_SUPPORTED";
        case MIN_BAD_STATE:
            return "BAD_STATE";
        case MIN_NO_SENSE:
            return "NO_SENSE";
        default:
            return "UKNOWN_ERROR_CODE";
    }
}

// Bytes per sample. Zero marks a type that is not listed, and callers test for it before using the
// size in arithmetic.
int GetMinTypeSize(MinTyp type) {
    switch (type) {
        case TYP_UINT8:
        case TYP_INT8:
            return 1;
        case TYP_UINT16:
        case TYP_INT16:
            return 2;
        case TYP_UINT32:
        case TYP_INT32:
        case TYP_REAL32:
            return 4;
        case TYP_UINT64:
        case TYP_INT64:
        case TYP_REAL64:
            return 8;
        default:
            return 0;
    }
}

int GetMinImageType(const MinImg* image) { return image ? image->type : MIN_BAD_ARGS; }

// Three channels of TYP_UINT8 give 24. Errors come back through the same int, so a caller must
// tell status codes from bit counts.
int GetMinImageBitsPerPixel(const MinImg* image) {
    if (!image || image->channels <= 0) return MIN_BAD_ARGS;
    const int size = GetMinTypeSize(image->type);
    if (size == 0) return MIN_NOT_SUPPORTED;
    return size * 8 * image->channels;
}

// The border option is ignored: a row outside the image gives nullptr, not a repeated edge row, so
// callers that want the edge clamp y themselves.
uint8_t* GetMinImageLine(const MinImg* image, int y, BorderOption) {
    if (!image || !image->data || y < 0 || y >= image->height) return nullptr;
    return row(image, y);
}

int AssureMinImageIsValid(const MinImg* image) { return valid(image) ? MIN_OK : MIN_BAD_ARGS; }

// A negative channels, width or height means that this property may be anything; the type is
// always compared.
int AssureMinImageFits(const MinImg* image, MinTyp type, int channels, int width, int height) {
    if (!valid(image) || image->type != type) return MIN_BAD_ARGS;
    if (channels >= 0 && image->channels != channels) return MIN_BAD_ARGS;
    if (width >= 0 && image->width != width) return MIN_BAD_ARGS;
    if (height >= 0 && image->height != height) return MIN_BAD_ARGS;
    return MIN_OK;
}

// Returns 0 for equal prototypes and 1 for different ones; a null argument gives MIN_BAD_ARGS, so
// a result other than 0 does not by itself mean that they differ.
int CompareMinImagePrototypes(const MinImg* a, const MinImg* b) {
    if (!a || !b) return MIN_BAD_ARGS;
    return samePrototype(a, b) ? 0 : 1;
}

// Takes size, channels and type from the header and fills in stride, data and memory. The header
// must not have pixels yet.
int AllocMinImage(MinImg* image) {
    return guarded([&] {
        if (!image || image->data) return MIN_BAD_ARGS;
        if (image->width < 0 || image->height < 0 || image->channels <= 0) return MIN_BAD_ARGS;
        const int size = GetMinTypeSize(image->type);
        if (size == 0) return MIN_NOT_SUPPORTED;
        const int64_t bytes = static_cast<int64_t>(image->width) * image->channels * size;
        // Rounds the row up to the alignment: five RGB byte pixels take 15 bytes and get a stride
        // of 16, six take 18 and get 32. The product above is 64-bit so that large widths do not
        // overflow.
        const int64_t stride = (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
        if (stride > INT32_MAX) return MIN_NO_MEMORY;
        // Cannot overflow, as both factors fit in 31 bits. It is a multiple of the alignment, as
        // std::aligned_alloc requires of its size.
        const int64_t total = stride * image->height;
        image->stride = static_cast<int>(stride);
        // Set before the allocation, so that an empty image or a failed call leaves a header that
        // owns nothing; MM_OWNED follows only once there is memory to free.
        image->memory = MM_VIEW;
        if (total == 0) return MIN_OK;  // an empty image holds no pixels
        void* p = std::aligned_alloc(kRowAlignment, static_cast<size_t>(total));
        if (!p) return MIN_NO_MEMORY;
        image->data = static_cast<uint8_t*>(p);
        image->memory = MM_OWNED;
        return MIN_OK;
    });
}

// Frees pixels only when the image owns them; a view's pixels stay with their owner. The header is
// reset in both cases, so the image can then be given a new prototype.
int FreeMinImage(MinImg* image) {
    if (!image) return MIN_BAD_ARGS;
    if (image->memory == MM_OWNED) std::free(image->data);
    *image = MinImg{};
    return MIN_OK;
}

int NewMinImagePrototype(MinImg* image, int width, int height, int channels, MinTyp type, bool allocate) {
    return prototype(image, width, height, channels, type, allocate);
}

// Takes over size, channels and type but not the stride: an allocated clone gets its own aligned
// stride, even if src is a region with a wider one. No pixels are copied, and src may be a header
// without data.
int CloneMinImagePrototype(MinImg* dst, const MinImg* src, bool allocate) {
    if (!src) return MIN_BAD_ARGS;
    return prototype(dst, src->width, src->height, src->channels, src->type, allocate);
}

int CloneResizedMinImagePrototype(MinImg* dst, const MinImg* src, int width, int height, bool allocate) {
    if (!src) return MIN_BAD_ARGS;
    return prototype(dst, width, height, src->channels, src->type, allocate);
}

int CloneDimensionedMinImagePrototype(MinImg* dst, const MinImg* src, int channels, bool allocate) {
    if (!src) return MIN_BAD_ARGS;
    return prototype(dst, src->width, src->height, channels, src->type, allocate);
}

int CloneRetypifiedMinImagePrototype(MinImg* dst, const MinImg* src, MinTyp type, bool allocate) {
    if (!src) return MIN_BAD_ARGS;
    return prototype(dst, src->width, src->height, src->channels, type, allocate);
}

// Swaps width and height in the header only; the pixels are not turned here.
int CloneTransposedMinImagePrototype(MinImg* dst, const MinImg* src, bool allocate) {
    if (!src) return MIN_BAD_ARGS;
    return prototype(dst, src->height, src->width, src->channels, src->type, allocate);
}

// Makes dst an independent copy with its own pixels. The old pixels of dst are released before the
// copy, which is why dst == src is refused and why src must not be a view into dst.
int AssignMinImage(MinImg* dst, const MinImg* src) {
    if (!dst || !valid(src) || dst == src) return MIN_BAD_ARGS;
    FreeMinImage(dst);
    int status = CloneMinImagePrototype(dst, src, true);
    if (status == MIN_OK) status = CopyMinImage(dst, src);
    // A failure leaves dst empty instead of allocated with incomplete contents.
    if (status != MIN_OK) FreeMinImage(dst);
    return status;
}

// Makes a view on the caller's buffer, which must outlive it and which FreeMinImage will not free.
// The old header is overwritten without a free, so image must not own pixels. A stride other than
// 0 is taken as given, without a check against the row size.
int WrapAlignedBufferWithMinImage(MinImg* image, void* data, int width, int height, int channels, MinTyp type,
                                  int stride) {
    if (!image || !data || width < 0 || height < 0 || channels < 0) return MIN_BAD_ARGS;
    const int size = GetMinTypeSize(type);
    if (size == 0) return MIN_NOT_SUPPORTED;
    // Zero asks for rows without gaps: 10 pixels of 3 channels in TYP_UINT16 give 60 bytes. The
    // product is checked in 64 bits before it is narrowed to the int field.
    if (stride == 0) {
        const int64_t bytes = static_cast<int64_t>(width) * channels * size;
        if (bytes > INT32_MAX) return MIN_BAD_ARGS;
        stride = static_cast<int>(bytes);
    }
    MinImg header;
    header.width = width;
    header.height = height;
    header.stride = stride;
    header.channels = channels;
    header.type = type;
    header.memory = MM_VIEW;
    header.data = static_cast<uint8_t*>(data);
    *image = header;
    return MIN_OK;
}

int WrapSolidBufferWithMinImage(MinImg* image, void* data, int width, int height, int channels, MinTyp type) {
    return WrapAlignedBufferWithMinImage(image, data, width, height, channels, type, 0);
}

int WrapScalarWithMinImage(MinImg* image, void* scalar, MinTyp type) {
    return WrapAlignedBufferWithMinImage(image, scalar, 1, 1, 1, type, 0);
}

int WrapScalarVectorWithMinImage(MinImg* image, void* vector, int size, DirectionOption direction, MinTyp type) {
    if (size < 0) return MIN_BAD_ARGS;
    if (direction == DO_HORIZONTAL) return WrapAlignedBufferWithMinImage(image, vector, size, 1, 1, type, 0);
    // Each element becomes a row of its own, so the stride is the size of one element. An unlisted
    // type gives 0 here and is rejected by the call.
    if (direction == DO_VERTICAL) {
        return WrapAlignedBufferWithMinImage(image, vector, 1, size, 1, type, GetMinTypeSize(type));
    }
    return MIN_BAD_ARGS;
}

// Makes a view on a rectangle of src without copying, so writes through dst change src, and src's
// pixels must outlive dst. The rectangle must lie wholly inside; a width or height of 0 is
// allowed.
int GetMinImageRegion(MinImg* dst, const MinImg* src, int x, int y, int width, int height) {
    if (!dst || !valid(src)) return MIN_BAD_ARGS;
    if (x < 0 || y < 0 || width < 0 || height < 0) return MIN_BAD_ARGS;
    // Added in 64 bits, since x + width could overflow an int and slip past the comparison.
    if (static_cast<int64_t>(x) + width > src->width || static_cast<int64_t>(y) + height > src->height) {
        return MIN_BAD_ARGS;
    }
    // The copied header keeps the stride of src, so each step down in the region still crosses a
    // full source row.
    MinImg header = *src;
    header.width = width;
    header.height = height;
    header.memory = MM_VIEW;
    if (src->data) {
        // With stride 64 and three byte channels, x = 2 and y = 3 give an offset of 3 * 64 + 2 * 3
        // = 198 bytes.
        header.data = src->data + static_cast<std::ptrdiff_t>(y) * src->stride +
                      static_cast<std::ptrdiff_t>(x) * src->channels * GetMinTypeSize(src->type);
    }
    *dst = header;
    return MIN_OK;
}

// Views each sample as a pixel of its own: 4 pixels of 3 channels become 12 of one. The bytes of a
// row stay the same, so the stride still holds and the pixels are shared.
int UnfoldMinImageChannels(MinImg* dst, const MinImg* src) {
    if (!dst || !valid(src)) return MIN_BAD_ARGS;
    const int64_t samples = static_cast<int64_t>(src->width) * src->channels;
    if (samples > INT32_MAX) return MIN_BAD_ARGS;
    MinImg header = *src;
    header.width = static_cast<int>(samples);
    header.channels = 1;
    header.memory = MM_VIEW;
    *dst = header;
    return MIN_OK;
}

namespace {

// Byte channels with the channel counts fixed at compile time, so the per-pixel loop has no
// inner loop over channels and no calls.
template <int SrcChannels, int DstChannels, int Count>
void copyChannels(const MinImg* dst, const MinImg* src, const int* dstChannels, const int* srcChannels) {
    // Local copies, because a byte pointer may alias anything: without them the compiler might
    // have to reload the indices after each write to d.
    int dch[Count], sch[Count];
    for (int i = 0; i < Count; ++i) dch[i] = dstChannels[i], sch[i] = srcChannels[i];
    for (int y = 0; y < src->height; ++y) {
        // __restrict promises that the two rows do not overlap, so callers must pass images with
        // separate pixels.
        uint8_t* __restrict d = row(dst, y);
        const uint8_t* __restrict s = row(src, y);
        for (int x = 0; x < src->width; ++x, d += DstChannels, s += SrcChannels)
            for (int i = 0; i < Count; ++i) d[dch[i]] = s[sch[i]];
    }
}

// One byte channel. The channel offset goes into the row pointers once, and the loop then steps
// whole pixels; the other channels of dst keep their values.
void copyBytes(const MinImg* dst, const MinImg* src, int dstChannel, int srcChannel) {
    const int dc = dst->channels, sc = src->channels;
    for (int y = 0; y < src->height; ++y) {
        uint8_t* d = row(dst, y) + dstChannel;
        const uint8_t* s = row(src, y) + srcChannel;
        for (int x = 0; x < src->width; ++x) d[x * dc] = s[x * sc];
    }
}

}  // namespace

int CopyMinImage(const MinImg* dst, const MinImg* src) {
    if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
    // The same pixels with the same stride need no copy.
    if (isEmpty(src) || (dst->data == src->data && dst->stride == src->stride)) return MIN_OK;
    const size_t bytes = static_cast<size_t>(rowBytes(src));
    // Goes row by row because the strides may differ; the padding after a row is left alone.
    // memmove allows a source and destination row to overlap.
    for (int y = 0; y < src->height; ++y) std::memmove(row(dst, y), row(src, y), bytes);
    return MIN_OK;
}

// Channel srcChannels[i] goes to dstChannels[i] for each i below count. Channels of dst that are
// not listed keep their values, and a source channel may be listed more than once.
int CopyMinImageChannels(const MinImg* dst, const MinImg* src, const int* dstChannels, const int* srcChannels,
                         int count) {
    if (!valid(dst) || !valid(src) || !sameSize(dst, src) || dst->type != src->type) return MIN_BAD_ARGS;
    if (count < 0 || (count > 0 && (!dstChannels || !srcChannels))) return MIN_BAD_ARGS;
    // All indices are checked before the first write, so a bad list leaves dst untouched.
    for (int i = 0; i < count; ++i) {
        if (dstChannels[i] < 0 || dstChannels[i] >= dst->channels) return MIN_BAD_ARGS;
        if (srcChannels[i] < 0 || srcChannels[i] >= src->channels) return MIN_BAD_ARGS;
    }
    if (dst->data == src->data && !isEmpty(src)) return MIN_BAD_ARGS;  // rows would overlap
    const int size = GetMinTypeSize(src->type);
    if (size == 1 && count == 3 && src->channels == 4 && dst->channels == 3) {
        // Only these exact index lists match the library's conversions: source 2, 1, 0 is the
        // swap, and 0, 1, 2 just drops the fourth channel. Other lists go to copyChannels below.
        const bool rgb = dstChannels[0] == 0 && dstChannels[1] == 1 && dstChannels[2] == 2;
        const bool swapped = srcChannels[0] == 2 && srcChannels[1] == 1 && srcChannels[2] == 0;
        const bool kept = srcChannels[0] == 0 && srcChannels[1] == 1 && srcChannels[2] == 2;
        cv::Mat in = pixelMat(src, 4), out = pixelMat(dst, 3);
        if (rgb && (swapped || kept) && !in.empty() && !out.empty()) {
            // The camera's BGRA to RGB (or BGR): the library's vector code, same bytes.
            const uint8_t* before = out.data;
            cv::cvtColor(in, out, swapped ? cv::COLOR_BGRA2RGB : cv::COLOR_BGRA2BGR);
            // cvtColor allocates a new output if the one it is given does not fit. The result
            // would then not be in dst, so a changed pointer leads on to the plain copy.
            if (out.data == before) return MIN_OK;
        }
        copyChannels<4, 3, 3>(dst, src, dstChannels, srcChannels);
        return MIN_OK;
    }
    if (size == 1 && count == 3 && src->channels == 3 && dst->channels == 3) {
        copyChannels<3, 3, 3>(dst, src, dstChannels, srcChannels);
        return MIN_OK;
    }
    if (size == 1 && count == 1) {
        copyBytes(dst, src, dstChannels[0], srcChannels[0]);
        return MIN_OK;
    }
    // The general case, for any count and sample size. Offsets are in bytes, and memcpy moves each
    // sample unconverted, whatever its type or alignment.
    const int dpix = dst->channels * size;
    const int spix = src->channels * size;
    for (int y = 0; y < src->height; ++y) {
        uint8_t* d = row(dst, y);
        const uint8_t* s = row(src, y);
        for (int x = 0; x < src->width; ++x) {
            for (int i = 0; i < count; ++i) {
                std::memcpy(d + x * dpix + dstChannels[i] * size, s + x * spix + srcChannels[i] * size, size);
            }
        }
    }
    return MIN_OK;
}

// pixel must point to one whole pixel: channels times the sample size in bytes, in the image's own
// type.
int FillMinImage(const MinImg* image, const void* pixel) {
    if (!valid(image) || !pixel) return MIN_BAD_ARGS;
    if (isEmpty(image)) return MIN_OK;
    const int pix = image->channels * GetMinTypeSize(image->type);
    // One row is built pixel by pixel and then copied to each line, without the padding, so a
    // filled region leaves its surroundings alone.
    std::vector<uint8_t> line(static_cast<size_t>(rowBytes(image)));
    for (int x = 0; x < image->width; ++x) std::memcpy(line.data() + static_cast<size_t>(x) * pix, pixel, pix);
    for (int y = 0; y < image->height; ++y) std::memcpy(row(image, y), line.data(), line.size());
    return MIN_OK;
}

int ZeroFillMinImage(const MinImg* image) {
    if (!valid(image)) return MIN_BAD_ARGS;
    const size_t bytes = static_cast<size_t>(rowBytes(image));
    // The test of bytes ends the loop at once for rows without samples, where there may be no data
    // to point into.
    for (int y = 0; y < image->height && bytes; ++y) std::memset(row(image, y), 0, bytes);
    return MIN_OK;
}

// dst may be src itself: both directions save a row in tmp before they write over it.
int FlipMinImage(const MinImg* dst, const MinImg* src, DirectionOption direction) {
    return guarded([&] {
        if (!valid(dst) || !valid(src) || !samePrototype(dst, src)) return MIN_BAD_ARGS;
        if (direction != DO_HORIZONTAL && direction != DO_VERTICAL) return MIN_BAD_ARGS;
        if (isEmpty(src)) return MIN_OK;
        const size_t bytes = static_cast<size_t>(rowBytes(src));
        const int pix = src->channels * GetMinTypeSize(src->type);
        if (direction == DO_VERTICAL) {
            std::vector<uint8_t> tmp(bytes);
            // Swaps rows from both ends. For height 5, y runs from 0 to 2; the middle row is its
            // own partner but must still be visited, or a separate dst would not receive it.
            for (int y = 0; y < (src->height + 1) / 2; ++y) {
                const int y2 = src->height - 1 - y;
                std::memcpy(tmp.data(), row(src, y), bytes);
                // The middle row of an in-place flip is copied onto itself here, which memmove
                // permits and memcpy does not.
                std::memmove(row(dst, y), row(src, y2), bytes);
                std::memcpy(row(dst, y2), tmp.data(), bytes);
            }
            return MIN_OK;
        }
        std::vector<uint8_t> tmp(bytes);
        for (int y = 0; y < src->height; ++y) {
            // Without this copy an in-place flip would read pixels in the right half that it had
            // already replaced.
            std::memcpy(tmp.data(), row(src, y), bytes);
            uint8_t* d = row(dst, y);
            for (int x = 0; x < src->width; ++x) {
                // Moves whole pixels, so the channels keep their order: at width 4, x = 0 takes
                // pixel 3 and x = 1 takes pixel 2.
                std::memcpy(d + static_cast<size_t>(x) * pix,
                            tmp.data() + static_cast<size_t>(src->width - 1 - x) * pix, pix);
            }
        }
        return MIN_OK;
    });
}

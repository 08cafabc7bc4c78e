#pragma once
// Shared helpers of the kit's sources (not part of the kit's interface).

#include "platform/minimg/MinImg.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace minimg_detail {

inline uint8_t* row(const MinImg* img, int y) { return img->data + static_cast<std::ptrdiff_t>(y) * img->stride; }

inline int64_t rowBytes(const MinImg* img) {
    return static_cast<int64_t>(img->width) * img->channels * GetMinTypeSize(img->type);
}

inline bool isEmpty(const MinImg* img) { return img->width == 0 || img->height == 0; }

// A header whose pixels may be read or written: known type, non-negative sizes, a pixel pointer
// unless the image is empty, and rows that do not overlap.
inline bool valid(const MinImg* img) {
    if (!img || img->width < 0 || img->height < 0 || img->channels <= 0) return false;
    if (GetMinTypeSize(img->type) == 0) return false;
    if (isEmpty(img)) return true;
    if (!img->data) return false;
    const int64_t bytes = rowBytes(img);
    if (bytes > INT32_MAX) return false;
    if (img->height > 1) {
        const int64_t s = img->stride < 0 ? -static_cast<int64_t>(img->stride) : img->stride;
        if (s < bytes) return false;
    }
    return true;
}

// Area averaging of 8-bit images for shrinking by factors that are not both whole numbers, with
// OpenCV's bytes; false (nothing written) for whole factors or enlarging. vectorised = false keeps
// every channel count on the scalar path (a reference for tests).
bool shrinkByAreas(const MinImg* dst, const MinImg* src, bool vectorised = true);

inline bool sameSize(const MinImg* a, const MinImg* b) { return a->width == b->width && a->height == b->height; }

inline bool samePrototype(const MinImg* a, const MinImg* b) {
    return sameSize(a, b) && a->channels == b->channels && a->type == b->type;
}

// Runs an operation, turning any exception into a status so that none leaves the kit.
template <typename F>
int guarded(F&& f) noexcept {
    try {
        return std::forward<F>(f)();
    } catch (const std::bad_alloc&) {
        return MIN_NO_MEMORY;
    } catch (...) {
        return MIN_INTERNAL_ERROR;
    }
}

// Calls f(T{}) with the C type of a scalar type code; returns MIN_NOT_SUPPORTED for others.
template <typename F>
int dispatchType(MinTyp type, F&& f) {
    switch (type) {
        case TYP_UINT8:
            return f(uint8_t{});
        case TYP_UINT16:
            return f(uint16_t{});
        case TYP_UINT32:
            return f(uint32_t{});
        case TYP_INT8:
            return f(int8_t{});
        case TYP_INT16:
            return f(int16_t{});
        case TYP_INT32:
            return f(int32_t{});
        case TYP_REAL32:
            return f(float{});
        case TYP_REAL64:
            return f(double{});
        default:
            return MIN_NOT_SUPPORTED;
    }
}

}  // namespace minimg_detail

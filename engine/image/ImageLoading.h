#pragma once
// Image loading and resizing over the image kit.

#include <cstddef>

#include "engine/geometry/Geometry.h"
#include "platform/minimg/MinImg.h"

namespace nq::utils {

// Decodes an image file into `image` (which must hold no pixels): 8-bit, 1, 3 (RGB) or 4 (RGBA)
// channels, rows aligned to 16 bytes; the caller frees it with FreeMinImage. Returns 0, -1 for a
// null argument, or the kit's status of the step that failed (the image is then left empty).
// The path is a file name only: an in-memory "mem://address.size." form is not honoured, since
// a caller's or a configuration's text must never name process memory. In-memory bytes go
// through LoadImageData.
int LoadImage(MinImg* image, const char* path);

// The same for encoded bytes in memory (the byte and Base64 front ends); too few bytes to
// recognise a format fail with the kit's FILE_ERROR status.
int LoadImageData(MinImg* image, const void* bytes, std::size_t size);

// `dst` (holding no pixels) becomes a new image of src's channels and type at `size`, with src
// scaled into it at pixel quality (area average to shrink, nearest pixel to enlarge). Returns 0,
// -1 for a null image or a non-positive size (dst untouched), or the kit's status (dst freed).
int ResizeImage(MinImg* dst, const MinImg* src, const nq::size2<int>& size);

}  // namespace nq::utils

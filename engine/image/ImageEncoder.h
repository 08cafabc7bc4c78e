#pragma once

#include "engine/image/OutputStreamInterface.h"
#include "platform/minimg/MinImg.h"

namespace nq::image_io {

enum class ImageFormat : int { Jpeg = 0 };

// Writes a baseline JPEG of quality 90 through `stream`: one channel as grey, three as RGB
// (stored as YCbCr), any other count as that many components without colour conversion. The
// sink gets 1024-byte blocks and one final partial block (none when the stream ends on a block
// boundary). Returns 0; -1 for a format other than Jpeg; -2 for an image without pixels or not
// 8-bit; -3 when the encoder failed or the sink refused bytes (what it took stays with it).
int EncodeImage(const MinImg& image, ImageFormat format, OutputStreamInterface& stream);

}  // namespace nq::image_io

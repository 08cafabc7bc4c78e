/*
 * Copies writes one after another into the bound buffer, with the byte count serving as the next
 * offset.
 */
#include "engine/image/FixedBufferOutputStream.h"

#include <cstring>

namespace nq::image_io {

int FixedBufferOutputStream::Bind(unsigned char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    buffer_ = buffer;
    capacity_ = size;
    written_ = 0;
    return 0;
}

int FixedBufferOutputStream::WriteBytes(const unsigned char* data, int length) {
    // Comparing with the remaining room avoids the overflow that written_ + length could cause;
    // filling the buffer exactly is allowed.
    if (!buffer_ || length < 0 || length > capacity_ - written_) return -1;
    if (length == 0) return 0;
    if (!data) return -1;
    std::memcpy(buffer_ + written_, data, static_cast<std::size_t>(length));
    written_ += length;
    return 0;
}

}  // namespace nq::image_io

/*
 * Appends each write to a growing vector; null data is ignored like an empty length and still
 * returns 0.
 */
#include "engine/image/ExtensibleBufferOutputStream.h"

namespace nq::image_io {

int ExtensibleBufferOutputStream::WriteBytes(const unsigned char* data, int length) {
    if (length <= 0 || !data) return 0;
    bytes_.insert(bytes_.end(), data, data + length);
    return 0;
}

}  // namespace nq::image_io

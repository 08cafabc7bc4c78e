#pragma once

#include "engine/image/OutputStreamInterface.h"

namespace nq::image_io {

// Writes into a caller's buffer of fixed size; refuses what does not fit whole.
class FixedBufferOutputStream : public OutputStreamInterface {
public:
    FixedBufferOutputStream() = default;

    // -1 for a null buffer or a size of 0 or less (an earlier binding stays); otherwise binds the
    // buffer and restarts the count.
    int Bind(unsigned char* buffer, int size);
    // -1 while unbound, for a negative length or one beyond the remaining room (nothing written).
    int WriteBytes(const unsigned char* data, int length) override;
    // Bytes written since the last Bind.
    int WrittenBytes() const { return written_; }

private:
    unsigned char* buffer_ = nullptr;
    int capacity_ = 0;
    int written_ = 0;
};

}  // namespace nq::image_io

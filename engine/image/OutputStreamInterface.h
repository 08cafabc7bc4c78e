#pragma once

namespace nq::image_io {

// A byte sink.
class OutputStreamInterface {
public:
    virtual ~OutputStreamInterface() = default;
    // 0 when all `length` bytes were taken, -1 when the sink refused them. `data` points to
    // `length` readable bytes whenever `length` is positive.
    virtual int WriteBytes(const unsigned char* data, int length) = 0;
};

}  // namespace nq::image_io

#pragma once

#include <vector>

#include "engine/image/OutputStreamInterface.h"

namespace nq::image_io {

// Collects everything written into memory of its own.
class ExtensibleBufferOutputStream : public OutputStreamInterface {
public:
    // Appends the bytes (nothing for a length of 0 or less); always 0.
    int WriteBytes(const unsigned char* data, int length) override;
    // The written bytes, null while nothing was written.
    const unsigned char* GetBuffer() const { return bytes_.empty() ? nullptr : bytes_.data(); }
    int WrittenBytes() const { return static_cast<int>(bytes_.size()); }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace nq::image_io

#pragma once

#include <cstdio>

#include "engine/image/OutputStreamInterface.h"

namespace nq::image_io {

// Writes to a file opened for binary writing (created or truncated).
class FileOutputStream : public OutputStreamInterface {
public:
    FileOutputStream() = default;
    ~FileOutputStream() override;
    FileOutputStream(const FileOutputStream&) = delete;
    FileOutputStream& operator=(const FileOutputStream&) = delete;

    // -1 for a null path or a file that cannot be opened. A file still open is closed first.
    int Open(const char* path);
    // -1 without an open file, for null data, for a length of 0 or less, or a short write.
    int WriteBytes(const unsigned char* data, int length) override;
    // Closes the file when one is open; always 0.
    int Close();

private:
    std::FILE* file_ = nullptr;
};

}  // namespace nq::image_io

/*
 * Wraps a C file handle whose null value means closed, so Close can be repeated and the destructor
 * can follow an explicit Close. Open with a null path leaves an open file alone, while a failed
 * fopen has already closed it.
 */
#include "engine/image/FileOutputStream.h"

namespace nq::image_io {

FileOutputStream::~FileOutputStream() { Close(); }

int FileOutputStream::Open(const char* path) {
    if (!path) return -1;
    Close();
    file_ = std::fopen(path, "wb");
    return file_ ? 0 : -1;
}

int FileOutputStream::WriteBytes(const unsigned char* data, int length) {
    if (!file_ || !data || length <= 0) return -1;
    return std::fwrite(data, 1, static_cast<std::size_t>(length), file_) == static_cast<std::size_t>(length) ? 0 : -1;
}

int FileOutputStream::Close() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    return 0;
}

}  // namespace nq::image_io

#pragma once

#include <string>

namespace nq {

// A path split at its last slash or backslash into directory and file name; without a
// separator the directory is empty and the file name is the whole text.
struct pathname {
    explicit pathname(const char* path);
    explicit pathname(const std::string& path) : pathname(path.c_str()) {}

    std::string full;
    std::string directory;
    std::string filename;
};

}  // namespace nq

#pragma once

#include <string>

namespace nq::utils {

// Whole-file reads: 0 with the file's bytes in `out`; -1 for a null path; -5 when the file
// cannot be opened or read, leaving `out` unchanged.
int ReadTextFileToMemory(const char* path, std::string& out);
int ReadBinaryFileToMemory(const char* path, std::string& out);

}  // namespace nq::utils

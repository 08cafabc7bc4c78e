/*
 * Reads a whole file into a string in chunks and reports the outcome as a status code.
 */
#include "engine/utils/ReadFile.h"

#include <cstdio>
#include <memory>

namespace nq::utils {
namespace {

constexpr int kBadArgs = -1;
constexpr int kFileError = -5;

int ReadWhole(const char* path, const char* mode, std::string& out) {
    if (path == nullptr) return kBadArgs;
    // Closes the file on every return path; a null handle from a failed open is not passed to
    // fclose.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, mode), &std::fclose);
    if (!file) return kFileError;
    std::string content;
    char chunk[64 * 1024];
    for (;;) {
        const size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        content.append(chunk, n);
        // A short read means the end or an error, told apart below. A file of exactly 65536 bytes
        // takes a second read that returns 0.
        if (n < sizeof chunk) break;
    }
    // A folder opens but fails to read; so does a file that breaks mid-way.
    if (std::ferror(file.get())) return kFileError;
    // Swapping only after success keeps the caller's string intact on failure.
    out.swap(content);
    return 0;
}

}  // namespace

int ReadTextFileToMemory(const char* path, std::string& out) { return ReadWhole(path, "r", out); }

int ReadBinaryFileToMemory(const char* path, std::string& out) { return ReadWhole(path, "rb", out); }

}  // namespace nq::utils

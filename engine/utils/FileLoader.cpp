/*
 * Reads files from the file system for the loader interface, turning the readers' status codes
 * into exceptions, and splits paths by way of pathname.
 */
#include "engine/utils/FileLoader.h"

#include <stdexcept>

#include "engine/utils/PathName.h"
#include "engine/utils/ReadFile.h"

namespace nq::utils {
namespace {

// The text and binary variants differ only in the reader passed as `read`. Any nonzero status
// becomes the same exception, so callers cannot tell a missing file from a failed read.
std::string Load(const std::string& name, int (*read)(const char*, std::string&)) {
    std::string out;
    // A zero byte inside the name would silently open a different file.
    if (name.find('\0') != std::string::npos || read(name.c_str(), out) != 0)
        throw std::runtime_error("Failed to load " + name);
    return out;
}

}  // namespace

std::string FileLoader::getTextFileContents(const std::string& name) const { return Load(name, ReadTextFileToMemory); }

std::string FileLoader::getBinaryFileContents(const std::string& name) const {
    return Load(name, ReadBinaryFileToMemory);
}

std::string FileLoader::getDirectory(const std::string& path) { return pathname(path).directory; }

std::string FileLoader::getFilename(const std::string& path) { return pathname(path).filename; }

}  // namespace nq::utils

#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "engine/utils/ZipEntry.h"

struct zip;

namespace nq::utils {

// A ZIP archive over a private copy of its bytes, read through libzip.
class ZipArchive {
public:
    enum class OpenMode { NotOpen, ReadOnly };

    // Copies `size` bytes; not open yet.
    ZipArchive(const char* data, std::size_t size, const std::string& password);
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;
    virtual ~ZipArchive();

    bool open(OpenMode mode, bool checkConsistency);
    void close();
    bool isOpen() const { return archive_ != nullptr; }
    OpenMode mode() const { return mode_; }

    // Names must equal a member's full stored name.
    bool hasEntry(const std::string& name, bool excludeDirectories, bool caseSensitive, ZipEntry::State state) const;
    // The empty entry when not found.
    ZipEntry getEntry(const std::string& name, bool excludeDirectories, bool caseSensitive,
                      ZipEntry::State state) const;

    // Empty: archives are only made from memory.
    const std::string& path() const { return path_; }
    zip* handle() const { return archive_; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::string path_;
    zip* archive_ = nullptr;
    OpenMode mode_ = OpenMode::NotOpen;
    std::string password_;
};

}  // namespace nq::utils

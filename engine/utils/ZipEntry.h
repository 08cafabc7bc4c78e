#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace nq::utils {

class ZipArchive;

// What an archive records for one member. An entry that was not found has no archive.
class ZipEntry {
public:
    // Which names and contents to see: as they are now, or as first opened.
    enum class State { Current, Original };

    // Members larger than this are refused before anything is allocated.
    static constexpr std::uint64_t kMaxMemberSize = std::uint64_t{1} << 30;

    ZipEntry() = default;
    ZipEntry(const ZipArchive* archive, std::string name, std::uint64_t index, std::time_t modified,
             std::uint16_t method, std::uint64_t size, std::uint64_t compressed_size, std::uint32_t crc);
    virtual ~ZipEntry() = default;

    bool isValid() const { return archive_ != nullptr; }
    const std::string& name() const { return name_; }
    std::uint64_t index() const { return index_; }
    std::uint64_t size() const { return size_; }
    std::uint64_t compressedSize() const { return compressed_size_; }
    std::uint32_t crc() const { return crc_; }

    // The whole member, or nothing when it cannot be opened, is larger than kMaxMemberSize,
    // cannot be allocated, or does not deliver exactly its recorded size intact.
    std::optional<std::string> readAsText(State state) const;
    std::optional<std::string> readAsBinary(State state) const;

private:
    std::optional<std::string> Read(State state) const;

    const ZipArchive* archive_ = nullptr;
    std::string name_;
    std::uint64_t index_ = 0;
    std::time_t modified_ = 0;
    std::uint16_t method_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t compressed_size_ = 0;
    std::uint32_t crc_ = 0;
};

}  // namespace nq::utils

/*
 * Reads one member whole into a string, using the index and size noted when the entry was looked
 * up. Both public readers share Read, so text comes back byte for byte like binary data. A read
 * goes through the archive's current handle and therefore needs the archive to be still open.
 */
#include "engine/utils/ZipEntry.h"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "engine/utils/ZipArchive.h"

namespace nq::utils {
namespace {

// Grow the buffer as data arrives: a member that only claims to be large costs nothing.
constexpr std::size_t kFirstChunk = 64 * 1024;

// Lets unique_ptr close the member on each way out of Read, including a failed allocation.
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

ZipEntry::ZipEntry(const ZipArchive* archive, std::string name, std::uint64_t index, std::time_t modified,
                   std::uint16_t method, std::uint64_t size, std::uint64_t compressed_size, std::uint32_t crc)
    : archive_(archive),
      name_(std::move(name)),
      index_(index),
      modified_(modified),
      method_(method),
      size_(size),
      compressed_size_(compressed_size),
      crc_(crc) {}

std::optional<std::string> ZipEntry::readAsText(State state) const { return Read(state); }

std::optional<std::string> ZipEntry::readAsBinary(State state) const { return Read(state); }

std::optional<std::string> ZipEntry::Read(State state) const {
    if (archive_ == nullptr || archive_->handle() == nullptr) return std::nullopt;
    if (size_ > kMaxMemberSize) return std::nullopt;
    const zip_flags_t flags = state == State::Original ? ZIP_FL_UNCHANGED : 0;
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_->handle(), index_, flags));
    if (!file) return std::nullopt;

    // The cast loses nothing even with a 32-bit size_t, because larger members than 1 << 30 were
    // refused above.
    const auto size = static_cast<std::size_t>(size_);
    try {
        // A member of 200 KiB passes through buffers of 64, 128 and finally 200 KiB; an empty one
        // skips the loop and only has its end checked.
        std::string out(std::min(size, kFirstChunk), '\0');
        std::size_t total = 0;
        while (total < size) {
            if (total == out.size()) out.resize(std::min(size, out.size() * 2));
            const zip_int64_t n = zip_fread(file.get(), out.data() + total, out.size() - total);
            if (n <= 0) return std::nullopt;  // shorter than recorded, or corrupt
            total += static_cast<std::size_t>(n);
        }
        // Reading on to the end lets libzip verify the checksum and catches a longer member.
        char extra = 0;
        if (zip_fread(file.get(), &extra, 1) != 0) return std::nullopt;
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace nq::utils

/*
 * Opens a ZIP archive from memory through libzip and looks up its members by name. The constructor
 * only copies the bytes; open() builds the libzip handle on that copy, and until it succeeds
 * lookups give the empty entry. Entries point back to this object and read through its handle, so
 * they must not outlive it.
 */
#include "engine/utils/ZipArchive.h"

#include <zip.h>

#include <cstring>
#include <new>

namespace nq::utils {

// Empty input or a failed allocation leaves data_ null, which open() then reports as false.
ZipArchive::ZipArchive(const char* data, std::size_t size, const std::string& password) : password_(password) {
    if (data == nullptr || size == 0) return;
    data_.reset(new (std::nothrow) char[size]);
    if (!data_) return;
    std::memcpy(data_.get(), data, size);
    size_ = size;
}

ZipArchive::~ZipArchive() { close(); }

bool ZipArchive::open(OpenMode mode, bool checkConsistency) {
    if (!data_ || isOpen()) return false;
    zip_error_t error;
    zip_error_init(&error);
    // libzip must not free the buffer: this object does, after closing.
    zip_source_t* source = zip_source_buffer_create(data_.get(), size_, 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        return false;
    }
    zip_t* archive = zip_open_from_source(source, checkConsistency ? ZIP_CHECKCONS : 0, &error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        // libzip takes over the source only when the open succeeds, so it must be freed here.
        zip_source_free(source);
        return false;
    }
    archive_ = archive;
    // archive_ is already set, so close() can undo the open when the password is refused.
    if (!password_.empty() && zip_set_default_password(archive_, password_.c_str()) != 0) {
        close();
        return false;
    }
    mode_ = mode;
    return true;
}

void ZipArchive::close() {
    if (archive_ != nullptr) {
        // Drops the handle without writing changes; data_ stays, so open() can be called again.
        zip_discard(archive_);
        archive_ = nullptr;
    }
    mode_ = OpenMode::NotOpen;
}

bool ZipArchive::hasEntry(const std::string& name, bool excludeDirectories, bool caseSensitive,
                          ZipEntry::State state) const {
    return getEntry(name, excludeDirectories, caseSensitive, state).isValid();
}

ZipEntry ZipArchive::getEntry(const std::string& name, bool excludeDirectories, bool caseSensitive,
                              ZipEntry::State state) const {
    // c_str() would end the name at a zero byte and could match a different member.
    if (archive_ == nullptr || name.find('\0') != std::string::npos) return {};
    if (excludeDirectories && !name.empty() && name.back() == '/') return {};
    zip_flags_t flags = state == ZipEntry::State::Original ? ZIP_FL_UNCHANGED : 0;
    if (!caseSensitive) flags |= ZIP_FL_NOCASE;
    const zip_int64_t index = zip_name_locate(archive_, name.c_str(), flags);
    if (index < 0) return {};
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_, static_cast<zip_uint64_t>(index), flags & ZIP_FL_UNCHANGED, &st) != 0) return {};
    // Read() needs the exact size, so a member without one is not found; other unrecorded numbers
    // become 0.
    if (!(st.valid & ZIP_STAT_SIZE)) return {};
    return ZipEntry(this, st.name != nullptr ? st.name : name, static_cast<std::uint64_t>(index),
                    (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0, (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0,
                    st.size, (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0,
                    (st.valid & ZIP_STAT_CRC) ? st.crc : 0);
}

}  // namespace nq::utils

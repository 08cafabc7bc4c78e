/*
 * Serves the members of an in-memory ZIP archive as whole strings. The constructor throws unless
 * the archive opens, so reads can rely on an open handle. Both getters end in Read, which holds
 * the mutex from the lookup until the content is complete.
 */
#include "engine/utils/ZipFileLoader.h"

#include <stdexcept>

#include "engine/utils/ZipArchive.h"

namespace nq::utils {

ZipFileLoader::ZipFileLoader(const char* data, std::size_t size, const std::string& password)
    : archive_(std::make_unique<ZipArchive>(data, size, password)) {
    if (!archive_->open(ZipArchive::OpenMode::ReadOnly, false))
        throw std::runtime_error("Failed to open archive from buffer");
}

ZipFileLoader::~ZipFileLoader() {
    archive_->close();
    archive_.reset();
}

std::string ZipFileLoader::getTextFileContents(const std::string& name) const { return Read(name, true); }

std::string ZipFileLoader::getBinaryFileContents(const std::string& name) const { return Read(name, false); }

std::string ZipFileLoader::Read(const std::string& name, bool text) const {
    std::lock_guard lock(mutex_);
    // The match is case-sensitive, and folder entries are not excluded.
    const ZipEntry entry = archive_->getEntry(name, false, true, ZipEntry::State::Current);
    // path() is empty for an archive made from memory, so this message ends after "archive ".
    if (!entry.isValid()) throw std::runtime_error("Failed to load " + name + " from archive " + archive_->path());
    auto content = text ? entry.readAsText(ZipEntry::State::Current) : entry.readAsBinary(ZipEntry::State::Current);
    if (!content)
        throw std::runtime_error(
            std::string(text ? "Failed to load text data from " : "Failed to load binary data from ") + name +
            " (internal ptr is null)");
    // Without the move the string inside the optional would be copied.
    return std::move(*content);
}

}  // namespace nq::utils

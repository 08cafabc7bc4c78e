#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "engine/utils/AbstractFileLoader.h"

namespace nq::utils {

class ZipArchive;

// The members of a ZIP archive held in memory. Reads are serialised: libzip's handle is never
// used by two threads at once.
class ZipFileLoader : public AbstractFileLoader {
public:
    // Copies the bytes (the caller may free them on return) and opens them read-only; throws
    // std::runtime_error "Failed to open archive from buffer" when they are not an archive.
    ZipFileLoader(const char* data, std::size_t size, const std::string& password);
    ~ZipFileLoader() override;

    // A missing member throws std::runtime_error "Failed to load <name> from archive <path>";
    // an unreadable one "Failed to load text|binary data from <name> (internal ptr is null)".
    std::string getTextFileContents(const std::string& name) const override;
    std::string getBinaryFileContents(const std::string& name) const override;

private:
    std::string Read(const std::string& name, bool text) const;

    mutable std::mutex mutex_;
    std::unique_ptr<ZipArchive> archive_;
};

}  // namespace nq::utils

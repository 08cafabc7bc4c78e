#pragma once

#include "engine/utils/AbstractFileLoader.h"

namespace nq::utils {

// Plain files: the name is a file system path.
class FileLoader : public AbstractFileLoader {
public:
    // Throw std::runtime_error "Failed to load <name>".
    std::string getTextFileContents(const std::string& name) const override;
    std::string getBinaryFileContents(const std::string& name) const override;

    static std::string getDirectory(const std::string& path);
    static std::string getFilename(const std::string& path);
};

}  // namespace nq::utils

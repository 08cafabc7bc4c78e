#pragma once

#include "engine/utils/FileLoader.h"

namespace nq::utils {

// Plain files below a root folder: reads root + "/" + name (the name alone for an empty root).
// Below a root, a name whose ".." parts would climb out of it is refused like a missing file.
class RootedFileLoader : public FileLoader {
public:
    explicit RootedFileLoader(const std::string& root);

    std::string getTextFileContents(const std::string& name) const override;
    std::string getBinaryFileContents(const std::string& name) const override;

    const std::string& prefix() const { return prefix_; }

private:
    std::string Resolve(const std::string& name) const;

    std::string prefix_;
};

}  // namespace nq::utils

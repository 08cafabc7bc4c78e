#pragma once

#include <string>

namespace nq::utils {

// A source of named files behind a FilePath: the same configuration tree reads the same way
// from a folder or from an archive.
class AbstractFileLoader {
public:
    virtual ~AbstractFileLoader() = default;
    virtual std::string getTextFileContents(const std::string& name) const = 0;
    // The bytes as stored, embedded zeros kept.
    virtual std::string getBinaryFileContents(const std::string& name) const = 0;
};

}  // namespace nq::utils

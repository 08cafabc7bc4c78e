#pragma once

#include <memory>
#include <string>

#include "engine/utils/AbstractFileLoader.h"
#include "engine/utils/ComponentStorage.h"

namespace nq::utils {

// A path text bound to the loader that reads it. Configuration code only joins names onto a
// FilePath and asks for contents, so one tree works from a folder or from an archive.
class FilePath {
public:
    // A name starting with this replaces the whole path (relative to the loader's own root).
    static const std::string ABSOLUTE_PATH_REPLACER;

    FilePath() = default;
    // Both remove every trailing slash and backslash from `path`.
    FilePath(std::shared_ptr<const AbstractFileLoader> loader, const std::string& path,
             std::weak_ptr<ComponentStorage> storage, bool flag);
    // Takes ownership of `loader`.
    FilePath(const AbstractFileLoader* loader, const std::string& path, std::weak_ptr<ComponentStorage> storage,
             bool flag);

    FilePath& operator/=(const std::string& name);
    FilePath ReplacedPath(const std::string& path) const;
    // The text before the last slash or backslash; empty when there is none.
    FilePath ParentPath() const;

    const std::string& String() const { return path_; }
    // The text after the last '.' anywhere in the path ("conf.d/x" gives "d/x").
    std::string Extension() const;

    // Throw std::runtime_error without a loader; the loader's own errors pass through.
    std::string GetTextFileContent() const;
    std::string GetBinaryFileContent() const;

    const std::shared_ptr<const AbstractFileLoader>& Loader() const { return loader_; }
    const std::weak_ptr<ComponentStorage>& Storage() const { return storage_; }
    bool Flag() const { return flag_; }

private:
    std::shared_ptr<const AbstractFileLoader> loader_;
    std::string path_;
    std::weak_ptr<ComponentStorage> storage_;
    // Carried into every derived path; nothing reads it.
    bool flag_ = true;
};

FilePath operator/(const FilePath& dir, const std::string& name);

}  // namespace nq::utils

/*
 * Joins and splits path texts while carrying along the loader that will read them. Paths derived
 * by joining, replacing or taking the parent share the loader and storage of the path they came
 * from, so a whole configuration tree reads from one source. Contents are fetched only on request,
 * by handing the current text to the loader.
 */
#include "engine/utils/FilePath.h"

#include <stdexcept>
#include <utility>

#include "engine/utils/PathName.h"

namespace nq::utils {
namespace {

constexpr const char* kSeparators = "/\\";

// "a/b//" gives "a/b"; a text made only of separators gives an empty path.
std::string WithoutTrailingSeparators(const std::string& path) {
    const auto last = path.find_last_not_of(kSeparators);
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

}  // namespace

const std::string FilePath::ABSOLUTE_PATH_REPLACER = ":/";

FilePath::FilePath(std::shared_ptr<const AbstractFileLoader> loader, const std::string& path,
                   std::weak_ptr<ComponentStorage> storage, bool flag)
    : loader_(std::move(loader)), path_(WithoutTrailingSeparators(path)), storage_(std::move(storage)), flag_(flag) {}

FilePath::FilePath(const AbstractFileLoader* loader, const std::string& path, std::weak_ptr<ComponentStorage> storage,
                   bool flag)
    : FilePath(std::shared_ptr<const AbstractFileLoader>(loader), path, std::move(storage), flag) {}

FilePath& FilePath::operator/=(const std::string& name) {
    if (name.empty()) return *this;
    // The marker is cut off and the rest replaces the path: joining ":/conf/a/" onto "x/y" gives
    // "conf/a".
    if (name.compare(0, ABSOLUTE_PATH_REPLACER.size(), ABSOLUTE_PATH_REPLACER) == 0) {
        path_ = WithoutTrailingSeparators(name.substr(ABSOLUTE_PATH_REPLACER.size()));
        return *this;
    }
    // With nothing to join onto, the name is taken as it is, leading separators included.
    if (path_.empty()) {
        path_ = name;
        return *this;
    }
    // A name made only of separators is kept whole.
    const auto first = name.find_first_not_of(kSeparators);
    // Leading separators of the name are dropped so that exactly one stands at the joint: "a" with
    // "//b" gives "a/b". Trailing ones stay, so "a" with "b/" gives "a/b/".
    path_ += "/";
    path_ += first == std::string::npos ? name : name.substr(first);
    return *this;
}

FilePath operator/(const FilePath& dir, const std::string& name) {
    FilePath joined(dir);
    joined /= name;
    return joined;
}

// Going through the constructor strips trailing separators from the new path too.
FilePath FilePath::ReplacedPath(const std::string& path) const { return FilePath(loader_, path, storage_, flag_); }

FilePath FilePath::ParentPath() const { return ReplacedPath(pathname(path_).directory); }

std::string FilePath::Extension() const {
    if (path_ == "." || path_ == "..") return {};
    const auto dot = path_.rfind('.');
    // A final dot, as in "name.", counts as having no extension.
    if (dot == std::string::npos || dot + 1 == path_.size()) return {};
    return path_.substr(dot + 1);
}

std::string FilePath::GetTextFileContent() const {
    if (!loader_) throw std::runtime_error("Calling GetTextFileContent in FilePath without file loader");
    return loader_->getTextFileContents(path_);
}

std::string FilePath::GetBinaryFileContent() const {
    if (!loader_) throw std::runtime_error("Calling GetBinaryFileContent in FilePath without file loader");
    return loader_->getBinaryFileContents(path_);
}

}  // namespace nq::utils

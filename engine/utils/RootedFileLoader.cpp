/*
 * Maps each requested name to a path below a fixed prefix: both getters go through Resolve, which
 * judges the text of the name before the base loader sees it.
 */
#include "engine/utils/RootedFileLoader.h"

#include <stdexcept>

namespace nq::utils {
namespace {

// Keeps the folder depth part by part and fails once it drops below zero: "a/../../x" runs 1, 0,
// -1 and is refused, "sub/../x" runs 1, 0, 1 and passes.
bool StaysInside(const std::string& name) {
    int depth = 0;
    size_t begin = 0;
    while (begin <= name.size()) {
        size_t end = name.find('/', begin);
        if (end == std::string::npos) end = name.size();
        const std::string_view part(name.data() + begin, end - begin);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        begin = end + 1;
    }
    return true;
}

}  // namespace

RootedFileLoader::RootedFileLoader(const std::string& root) : prefix_(root.empty() ? "" : root + "/") {}

std::string RootedFileLoader::Resolve(const std::string& name) const {
    std::string full = prefix_ + name;
    if (!prefix_.empty() && !StaysInside(name)) throw std::runtime_error("Failed to load " + full);
    return full;
}

std::string RootedFileLoader::getTextFileContents(const std::string& name) const {
    return FileLoader::getTextFileContents(Resolve(name));
}

std::string RootedFileLoader::getBinaryFileContents(const std::string& name) const {
    return FileLoader::getBinaryFileContents(Resolve(name));
}

}  // namespace nq::utils

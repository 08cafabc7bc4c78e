/*
 * Splits a path at its last separator, which goes into neither part.
 */
#include "engine/utils/PathName.h"

namespace nq {

pathname::pathname(const char* path) {
    if (path == nullptr) return;
    full = path;
    // "a/b/" gives directory "a/b" and an empty file name; "/x" gives an empty directory.
    const auto pos = full.find_last_of("/\\");
    if (pos == std::string::npos) {
        filename = full;
    } else {
        directory = full.substr(0, pos);
        filename = full.substr(pos + 1);
    }
}

}  // namespace nq

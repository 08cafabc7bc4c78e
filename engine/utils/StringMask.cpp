/*
 * Finds an item in a separator-delimited mask by checking both neighbours of the first match:
 * "refinder2" fails for "refinder" because '2' follows.
 */
#include "engine/utils/StringMask.h"

namespace nq::utils {

bool StringMaskHasElement(const std::string& mask, const std::string& element, char separator) {
    if (element.empty()) return mask.empty() || mask.front() == separator;
    const auto pos = mask.find(element);
    if (pos == std::string::npos) return false;
    const auto end = pos + element.size();
    return (pos == 0 || mask[pos - 1] == separator) && (end == mask.size() || mask[end] == separator);
}

}  // namespace nq::utils

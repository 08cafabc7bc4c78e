#pragma once

#include <string>

namespace nq::utils {

// True when the first occurrence of `element` in `mask` is a whole separator-delimited item.
// Later occurrences are not examined ("xab|ab" does not hold "ab"). An empty element is found
// in an empty mask and in a mask starting with the separator.
bool StringMaskHasElement(const std::string& mask, const std::string& element, char separator);

}  // namespace nq::utils

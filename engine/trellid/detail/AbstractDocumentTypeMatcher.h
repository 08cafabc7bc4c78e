#pragma once

#include <memory>
#include <string>

namespace nq::trellid {

class AbstractDocumentTypeMatcher {
public:
    virtual ~AbstractDocumentTypeMatcher() = default;

    // Whether a document type name matches the matcher's mask.
    virtual bool Matches(const std::string& type) const = 0;

    // A matcher for `mask`; an invalid mask throws std::invalid_argument.
    static std::unique_ptr<AbstractDocumentTypeMatcher> Create(const std::string& mask);
};

}  // namespace nq::trellid

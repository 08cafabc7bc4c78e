#pragma once

#include <cstddef>
#include <string>

#include "engine/trellid/detail/AbstractDocumentTypeMatcher.h"

namespace nq::trellid {

// A mask is a type name in which '*' stands for any run of characters (no escape). Masks are
// at most 30 characters with at most two '*', so the recursive search stays small.
class BruteForceDocumentTypeMatcher : public AbstractDocumentTypeMatcher {
public:
    static constexpr std::size_t kMaxLength = 30;
    static constexpr std::size_t kMaxAsterisks = 2;

    // Throws std::invalid_argument for a mask that is too long or has too many '*'.
    explicit BruteForceDocumentTypeMatcher(const std::string& mask);

    bool Matches(const std::string& type) const override;
    bool MatchesBruteForce(const std::string& type, const std::string& mask) const;

private:
    std::string expression_;
};

}  // namespace nq::trellid

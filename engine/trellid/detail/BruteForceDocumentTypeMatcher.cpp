/*
 * Decides whether a type name fits a mask by trying each place where the text before the first '*'
 * can end and each stretch the '*' can cover, then recursing on the rest. Every recursion uses up
 * one '*', so the constructor's limits also bound the depth. Create is the factory through which
 * SessionSettings gets its matchers.
 */
#include "engine/trellid/detail/BruteForceDocumentTypeMatcher.h"

#include <algorithm>
#include <stdexcept>

namespace nq::trellid {

std::unique_ptr<AbstractDocumentTypeMatcher> AbstractDocumentTypeMatcher::Create(const std::string& mask) {
    return std::make_unique<BruteForceDocumentTypeMatcher>(mask);
}

BruteForceDocumentTypeMatcher::BruteForceDocumentTypeMatcher(const std::string& mask) : expression_(mask) {
    // The limit is inclusive: 30 characters pass, 31 throw.
    if (expression_.size() > kMaxLength) {
        throw std::invalid_argument("Document type expression length greater than " + std::to_string(kMaxLength) +
                                    " is not supported. " + "Passed " + expression_ + " of length " +
                                    std::to_string(expression_.size()));
    }
    const auto asterisks = static_cast<std::size_t>(std::count(expression_.begin(), expression_.end(), '*'));
    if (asterisks > kMaxAsterisks) {
        throw std::invalid_argument("Document type expression with asterisk (*) count more than " +
                                    std::to_string(kMaxAsterisks) + " is not supported. " + "Passed " + expression_ +
                                    " with " + std::to_string(asterisks) + " asterisks.");
    }
}

bool BruteForceDocumentTypeMatcher::Matches(const std::string& type) const {
    return MatchesBruteForce(type, expression_);
}

bool BruteForceDocumentTypeMatcher::MatchesBruteForce(const std::string& type, const std::string& mask) const {
    const auto star = mask.find('*');
    // Without a '*' the whole rest must be equal, which ends the recursion. An empty tail
    // therefore fits only an empty rest.
    if (star == std::string::npos) return type == mask;
    const std::string_view head(mask.data(), star);
    const std::string tail = mask.substr(star + 1);
    // The head never takes the whole name, so "ab*" does not match "ab" and "*" not "".
    for (std::size_t k = 0; k < type.size(); ++k) {
        if (std::string_view(type).substr(0, k) != head) continue;
        // Starting at k lets '*' cover nothing; going up to size() leaves the empty rest that a
        // trailing '*' needs. For "abcd" and "ab*d" the head fits at k = 2, l = 2 leaves "cd",
        // which fails, and l = 3 leaves "d", which matches.
        for (std::size_t l = k; l <= type.size(); ++l) {
            if (MatchesBruteForce(type.substr(l), tail)) return true;
        }
    }
    return false;
}

}  // namespace nq::trellid

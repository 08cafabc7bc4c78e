/*
 * Reads a review outcome from JSON into a plain struct, without a store context.
 */
#include "sdk/core/datamodel/QVVerificationResult.h"

#include "sdk/core/datamodel/QVAttributeMapping.h"
#include "sdk/core/datamodel/QVEnumerations.h"

std::shared_ptr<const store::PlainMapping> QVVerificationResult::responseMapping() {
    auto m = store::PlainMapping::make();
    // Only the exact string "DECLINED" gives 0; "declined", a number or an object takes the
    // default 1.
    m->addAttribute("reviewResult", "accepted", qv_attr::enumTransformer({{"DECLINED", 0}, {kEnumDefaultKey, 1}}));
    return m;
}

std::optional<QVVerificationResult> QVVerificationResult::fromJSON(const nlohmann::json& result) {
    // Built on the first call and shared by later ones.
    static const auto mapping = responseMapping();
    auto mapped = mapping->map(result);
    if (!mapped) return std::nullopt;
    QVVerificationResult r;
    // An object without "reviewResult" yields no integer here, so accepted keeps its default of
    // false.
    if (auto it = mapped->find("accepted"); it != mapped->end() && it->is_number_integer())
        r.accepted = it->get<int>() != 0;
    return r;
}

/*
 * Orders a character's variants once, in the constructor, so that both character getters can
 * simply read the front one.
 */
#include "engine/trellid/values/OcrChar.h"

#include <algorithm>
#include <stdexcept>

namespace nq::trellid {

OcrChar::OcrChar(const std::vector<OcrCharVariant>& variants, bool is_highlighted, bool is_corrected,
                 const Rectangle& rect)
    : variants_(variants), is_highlighted_(is_highlighted), is_corrected_(is_corrected), rect_(rect) {
    // The sort is stable, so ties keep the caller's order: confidences 0.4, 0.9 (x), 0.9 (y)
    // become x, y, 0.4, and x is the reported character.
    std::stable_sort(variants_.begin(), variants_.end(), [](const OcrCharVariant& a, const OcrCharVariant& b) {
        return a.GetConfidence() > b.GetConfidence();
    });
}

std::uint16_t OcrChar::GetUtf16Character() const {
    if (variants_.empty()) throw std::out_of_range("OcrChar::GetUtf16Character: variants vector is empty");
    return variants_.front().GetUtf16Character();
}

std::string OcrChar::GetUtf8Character() const {
    if (variants_.empty()) throw std::out_of_range("OcrChar::GetUtf8Character: variants vector is empty");
    return variants_.front().GetUtf8Character();
}

}  // namespace nq::trellid

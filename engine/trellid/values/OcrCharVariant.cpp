/*
 * Validates a candidate character and converts between a single byte and its stored 16-bit unit.
 */
#include "engine/trellid/values/OcrCharVariant.h"

#include <stdexcept>

namespace nq::trellid {
namespace {

void CheckConfidence(double confidence) {
    // Both comparisons are false for NaN, so the negated form rejects it; testing for < 0 or > 1
    // would let it through.
    if (!(confidence >= 0.0 && confidence <= 1.0))
        throw std::invalid_argument("OcrCharVariant ctor: confidence not in [0..1]");
}

}  // namespace

OcrCharVariant::OcrCharVariant(std::uint16_t unit, double confidence) : unit_(unit), confidence_(confidence) {
    CheckConfidence(confidence);
}

OcrCharVariant::OcrCharVariant(const std::string& utf8_char, double confidence) : confidence_(confidence) {
    CheckConfidence(confidence);
    if (utf8_char.size() != 1)
        throw std::invalid_argument("OcrCharVariant ctor: utf8_char '" + utf8_char + "' is not a valid 2-byte symbol");
    // Byte 0xE9 is stored as 0xFFE9; GetUtf8Character masks it back to 0xE9.
    unit_ = WidenByte(utf8_char[0]);
}

std::string OcrCharVariant::GetUtf8Character() const { return std::string(1, static_cast<char>(unit_ & 0xff)); }

}  // namespace nq::trellid

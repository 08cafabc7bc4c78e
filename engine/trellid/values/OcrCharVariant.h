#pragma once

#include <cstdint>
#include <string>

namespace nq::trellid {

// One candidate for an OCR character: a 16-bit unit and its confidence in [0, 1].
class OcrCharVariant {
public:
    OcrCharVariant() = default;
    // Throw std::invalid_argument for a confidence outside [0, 1] (NaN included).
    OcrCharVariant(std::uint16_t unit, double confidence);
    // `utf8_char` must be exactly one byte, which becomes the unit sign-extended to 16 bits.
    OcrCharVariant(const std::string& utf8_char, double confidence);

    std::uint16_t GetUtf16Character() const { return unit_; }
    // The low byte of the unit.
    std::string GetUtf8Character() const;
    double GetConfidence() const { return confidence_; }

private:
    std::uint16_t unit_ = 0;
    double confidence_ = 0;
};

// A byte widened the way the OCR values store it: 0x80..0xFF become 0xFF80..0xFFFF.
inline std::uint16_t WidenByte(char byte) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<signed char>(byte)));
}

}  // namespace nq::trellid

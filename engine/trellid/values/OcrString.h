#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/trellid/values/OcrChar.h"

namespace nq::trellid {

// A string of OCR characters. The text forms carry bytes, not decoded characters: a string made
// from text holds one character per byte, and GetUtf8String gives those bytes back exactly.
class OcrString {
public:
    OcrString() = default;
    explicit OcrString(const std::vector<OcrChar>& chars) : ocr_chars_(chars) {}
    // One character per byte, each a single variant of confidence 1.
    explicit OcrString(const std::string& text);

    const std::vector<OcrChar>& GetOcrChars() const { return ocr_chars_; }
    // The low byte of each character's first variant; std::out_of_range for a character
    // without variants.
    std::string GetUtf8String() const;
    // The units as stored.
    std::vector<std::uint16_t> GetUtf16String() const;

private:
    std::vector<OcrChar> ocr_chars_;
};

}  // namespace nq::trellid

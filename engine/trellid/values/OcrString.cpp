/*
 * Converts between plain text and OCR characters one byte at a time, reading back only each
 * character's leading variant.
 */
#include "engine/trellid/values/OcrString.h"

namespace nq::trellid {

OcrString::OcrString(const std::string& text) {
    ocr_chars_.reserve(text.size());
    // A two-byte UTF-8 letter such as C3 A9 becomes two characters, with units 0xFFC3 and 0xFFA9.
    for (const char byte : text)
        ocr_chars_.emplace_back(std::vector<OcrCharVariant>{{WidenByte(byte), 1.0}}, false, false, Rectangle());
}

std::string OcrString::GetUtf8String() const {
    std::string text;
    text.reserve(ocr_chars_.size());
    for (const OcrChar& ch : ocr_chars_) text += ch.GetUtf8Character();
    return text;
}

std::vector<std::uint16_t> OcrString::GetUtf16String() const {
    std::vector<std::uint16_t> units;
    units.reserve(ocr_chars_.size());
    for (const OcrChar& ch : ocr_chars_) units.push_back(ch.GetUtf16Character());
    return units;
}

}  // namespace nq::trellid

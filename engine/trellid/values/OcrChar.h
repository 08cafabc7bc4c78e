#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/geometry/Rectangle.h"
#include "engine/trellid/values/OcrCharVariant.h"

namespace nq::trellid {

// An OCR character: its variants, most confident first.
class OcrChar {
public:
    OcrChar() = default;
    OcrChar(const std::vector<OcrCharVariant>& variants, bool is_highlighted, bool is_corrected, const Rectangle& rect);

    const std::vector<OcrCharVariant>& GetOcrCharVariants() const { return variants_; }
    bool IsHighlighted() const { return is_highlighted_; }
    bool IsCorrected() const { return is_corrected_; }
    const Rectangle& GetRectangle() const { return rect_; }

    // The most confident variant's character; std::out_of_range without variants.
    std::uint16_t GetUtf16Character() const;
    std::string GetUtf8Character() const;

private:
    std::vector<OcrCharVariant> variants_;
    bool is_highlighted_ = false;
    bool is_corrected_ = false;
    Rectangle rect_;
};

}  // namespace nq::trellid

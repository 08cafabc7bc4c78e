#pragma once
// Places message lines at fixed baselines from the font's point size alone: no glyph is measured,
// so heights are the same for every text of one font.
#include <memory>

#include "platform/ui/Font.h"
#include "platform/ui/text/TextLayout.h"

class QVTextLinePositionModifier : public ui::LinePositionModifier {
public:
    ui::Font font = ui::Font::system(15);
    double paddingTop = 0;
    double paddingBottom = 0;
    double lineHeightMultiple = 1.2;

    void modifyLines(std::vector<ui::TextLine>& lines, ui::Size containerSize) const override;
    // 0 for no lines, else both paddings, one ascent and descent and a line height per further line.
    double heightForLineCount(size_t lineCount) const override;
    std::shared_ptr<QVTextLinePositionModifier> copy() const {
        return std::make_shared<QVTextLinePositionModifier>(*this);
    }

private:
    double ascent() const;
    double descent() const;
    double lineHeight() const { return font.pointSize * lineHeightMultiple; }
};

#pragma once
// A view that draws a plain text in one font and colour, wrapped to its width.
#include <string>

#include "platform/ui/Font.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/View.h"

namespace ui {

class Label : public View {
public:
    using View::View;
    std::string className() const override { return "Label"; }

    const std::string& text() const { return text_; }
    void setText(std::string t) { text_ = std::move(t); }
    const Font& font() const { return font_; }
    void setFont(const Font& f) { font_ = f; }
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& c) { textColor_ = c; }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; }
    int numberOfLines() const { return lines_; }  // 0: as many as needed
    void setNumberOfLines(int n) { lines_ = n; }
    // A single line under the text.
    bool isUnderlined() const { return underlined_; }
    void setUnderlined(bool u) { underlined_ = u; }

    Size sizeThatFits(Size size) const override;
    void draw(GraphicsContext& ctx, const Rect& rect) const override;

private:
    std::string text_;
    Font font_ = Font::system(17);
    Color textColor_ = Color::blackColor();
    TextAlignment alignment_ = TextAlignment::Natural;
    int lines_ = 1;
    bool underlined_ = false;
};

}  // namespace ui

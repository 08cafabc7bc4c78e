#pragma once
// A view that draws a finished text layout and reports taps: on a link with its range and
// address, or anywhere with the character range under the finger.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/View.h"
#include "platform/ui/text/TextLayout.h"

namespace ui {

class TextLabel : public View {
public:
    TextLabel();
    std::string className() const override { return "TextLabel"; }

    const std::shared_ptr<const TextLayout>& textLayout() const { return layout_; }
    void setTextLayout(std::shared_ptr<const TextLayout> layout) { layout_ = std::move(layout); }

    std::function<void(TextRange range, const std::string& url)> onLinkTap;
    std::function<void(std::optional<TextRange> range)> onTap;

    // What a tap at a point of the bounds does; true when a link took it.
    bool tapAt(Point p);

    Size sizeThatFits(Size) const override { return layout_ ? layout_->textBoundingSize() : Size{}; }
    void draw(GraphicsContext& ctx, const Rect& rect) const override;

private:
    std::shared_ptr<const TextLayout> layout_;
};

}  // namespace ui

#pragma once
// Lays an attributed string out into lines inside a container: row count, bounding size and the
// text range at a point. Made once (on any thread, fonts loaded) and then only read.
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/text/AttributedString.h"

namespace ui {

class GraphicsContext;

struct TextLine {
    size_t row = 0;
    TextRange range;
    Point position;    // left end of the baseline, in the container
    double width = 0;  // natural width of the glyphs
    double ascent = 0;
    double descent = 0;
    Rect bounds() const { return {position.x, position.y - ascent, width, ascent + descent}; }
};

// May move lines after they were broken (fixed line heights, paddings).
class LinePositionModifier {
public:
    virtual ~LinePositionModifier() = default;
    virtual void modifyLines(std::vector<TextLine>& lines, Size containerSize) const = 0;
    // The height that `lineCount` lines take.
    virtual double heightForLineCount(size_t lineCount) const = 0;
};

struct TextContainer {
    Size size{0, std::numeric_limits<double>::max()};  // unlimited height by default
    EdgeInsets insets;
    size_t maximumNumberOfRows = 0;  // 0: no limit
    std::shared_ptr<const LinePositionModifier> linePositionModifier;

    static TextContainer withWidth(double width) {
        TextContainer c;
        c.size.width = width;
        return c;
    }
};

class TextLayout {
public:
    static std::shared_ptr<const TextLayout> make(const TextContainer& container, const AttributedString& text);
    ~TextLayout();

    const AttributedString& text() const { return text_; }
    const TextContainer& container() const { return container_; }
    const std::vector<TextLine>& lines() const { return lines_; }
    size_t rowCount() const { return lines_.size(); }
    // The box around all lines, insets included, rounded up to whole points.
    Size textBoundingSize() const { return boundingSize_; }
    Rect textBoundingRect() const { return boundingRect_; }
    // The one-character range under a point, or none when the point is beside the line's
    // natural width or between lines.
    std::optional<TextRange> textRangeAtPoint(Point p) const;
    // The link under a point, with its whole range.
    std::optional<std::pair<TextRange, std::string>> linkAtPoint(Point p) const;
    // The x of a byte offset on its line (for tests and carets).
    std::optional<Point> pointForIndex(size_t index) const;

    void draw(GraphicsContext& ctx, Point origin) const;

    struct Impl;

private:
    TextLayout() = default;
    AttributedString text_;
    TextContainer container_;
    std::vector<TextLine> lines_;
    Size boundingSize_;
    Rect boundingRect_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui

/*
 * Breaks an attributed string into lines with QTextLayout, then answers hit tests and draws from
 * the stored result. The string and its ranges count UTF-8 bytes while Qt counts UTF-16 units, so
 * two offset maps are built first and the later steps convert through them. Each kept line gets a
 * record with its baseline, which a modifier may move afterwards. Lookups and drawing therefore
 * take the position from the record and the glyph geometry from the Qt line of the same index.
 */
#include "platform/ui/text/TextLayout.h"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/GuiApplication.h"
#include "platform/ui/qt/QtFont.h"

namespace ui {
QColor toQColor(const Color& c);

struct TextLayout::Impl {
    QString string;
    std::unique_ptr<QTextLayout> layout;
    std::vector<int> utf16OfByte;     // size bytes + 1
    std::vector<size_t> byteOfUtf16;  // size units + 1
};

namespace {

// Walks the string one character at a time and fills both maps. For a one-byte, a two-byte and a
// four-byte character in a row, utf16OfByte becomes 0 1 1 2 2 2 2 4 and byteOfUtf16 becomes 0 1 3
// 3 7.
void buildMaps(const std::string& s, TextLayout::Impl& impl) {
    impl.utf16OfByte.assign(s.size() + 1, 0);
    impl.byteOfUtf16.clear();
    int unit = 0;
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // A four-byte sequence is a surrogate pair in UTF-16; both halves map back to its first
        // byte, so no offset lands inside the character.
        const int units = len == 4 ? 2 : 1;
        for (size_t k = 0; k < len && i + k < s.size(); ++k) impl.utf16OfByte[i + k] = unit;
        for (int u = 0; u < units; ++u) impl.byteOfUtf16.push_back(i);
        unit += units;
        i += len;
    }
    // The extra last entries let an exclusive end equal to the text's length be converted like any
    // other offset.
    impl.utf16OfByte[s.size()] = unit;
    impl.byteOfUtf16.push_back(s.size());
}

QTextCharFormat formatFor(const TextAttributes& a) {
    QTextCharFormat f;
    if (a.font) f.setFont(toQFont(*a.font));
    if (a.foregroundColor) f.setForeground(toQColor(*a.foregroundColor));
    if (a.backgroundColor) f.setBackground(toQColor(*a.backgroundColor));
    if (a.underline) f.setFontUnderline(true);
    return f;
}

}  // namespace

TextLayout::~TextLayout() = default;

std::shared_ptr<const TextLayout> TextLayout::make(const TextContainer& container, const AttributedString& text) {
    ensureGuiApplication();
    std::shared_ptr<TextLayout> out(new TextLayout());
    out->text_ = text;
    out->container_ = container;
    out->impl_ = std::make_unique<Impl>();
    Impl& impl = *out->impl_;
    // The maps stay valid after the newline replacement below, because it swaps one UTF-16 unit
    // for one.
    buildMaps(text.text(), impl);
    impl.string = QString::fromStdString(text.text());
    // Hard breaks inside one layout.
    impl.string.replace(QChar('\n'), QChar::LineSeparator);

    // The first run stands for the whole text where one value is needed: the base font here and
    // the alignment below.
    const TextAttributes first = text.runs().empty() ? TextAttributes{} : text.runs().front().attributes;
    const Font baseFont = first.font.value_or(Font::system(17));
    impl.layout = std::make_unique<QTextLayout>(impl.string, toQFont(baseFont));
    QList<QTextLayout::FormatRange> formats;
    for (const auto& run : text.runs()) {
        QTextLayout::FormatRange r;
        r.start = impl.utf16OfByte[run.range.location];
        // Both ends are converted and then subtracted, since a byte length is not a unit length:
        // two two-byte characters are 4 bytes but 2 units.
        r.length = impl.utf16OfByte[run.range.end()] - r.start;
        r.format = formatFor(run.attributes);
        formats.push_back(r);
    }
    impl.layout->setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    const TextAlignment align = first.alignment.value_or(TextAlignment::Natural);
    option.setAlignment(align == TextAlignment::Center      ? Qt::AlignHCenter
                        : align == TextAlignment::Right     ? Qt::AlignRight
                        : align == TextAlignment::Justified ? Qt::AlignJustify
                                                            : Qt::AlignLeft);
    impl.layout->setTextOption(option);
    impl.layout->setCacheEnabled(true);

    const EdgeInsets in = container.insets;
    const double width = std::max(1.0, container.size.width - in.left - in.right);
    const double maxHeight = container.size.height - in.top - in.bottom;
    double y = 0;
    impl.layout->beginLayout();
    while (true) {
        QTextLine line = impl.layout->createLine();
        // Qt can hand out a valid line for an empty string, so the second test keeps the record
        // list empty in that case.
        if (!line.isValid() || impl.string.isEmpty()) break;
        line.setLineWidth(width);
        // The line just created is dropped from the records but stays in the Qt layout. The kept
        // records are its leading lines, so a record's index still finds its Qt line.
        if (container.maximumNumberOfRows > 0 && out->lines_.size() >= container.maximumNumberOfRows) break;
        // The first line is kept even when it is taller than the container; the small tolerance
        // absorbs rounding when the lines fit exactly.
        if (y + line.height() > maxHeight + 1e-6 && !out->lines_.empty()) break;
        line.setPosition(QPointF(0, y));
        TextLine tl;
        tl.row = out->lines_.size();
        const size_t from = impl.byteOfUtf16[static_cast<size_t>(line.textStart())];
        const size_t to = impl.byteOfUtf16[static_cast<size_t>(line.textStart() + line.textLength())];
        tl.range = {from, to - from};
        tl.ascent = line.ascent();
        tl.descent = line.descent();
        tl.width = line.naturalTextWidth();
        // Qt places a line by its top left corner, the record by its baseline, so the ascent is
        // added along with the insets.
        tl.position = {in.left + line.x(), in.top + y + line.ascent()};
        out->lines_.push_back(tl);
        y += line.height();
    }
    impl.layout->endLayout();

    // Runs before the box is measured, so the horizontal extent below follows the moved lines.
    if (container.linePositionModifier) container.linePositionModifier->modifyLines(out->lines_, container.size);
    if (out->lines_.empty()) {
        out->boundingRect_ = {in.left, in.top, 0, 0};
        out->boundingSize_ = {0, 0};
        return out;
    }
    double x0 = out->lines_[0].position.x, x1 = x0, y0 = out->lines_[0].bounds().minY(), y1 = y0;
    for (const auto& l : out->lines_) {
        const Rect b = l.bounds();
        x0 = std::min(x0, b.minX()), x1 = std::max(x1, b.maxX()), y0 = std::min(y0, b.minY()),
        y1 = std::max(y1, b.maxY());
    }
    // With a modifier the height comes from its own line count rule, not from the glyph boxes, so
    // any padding it counts is part of the result.
    if (container.linePositionModifier) {
        y0 = in.top;
        y1 = in.top + container.linePositionModifier->heightForLineCount(out->lines_.size());
    }
    out->boundingRect_ = {x0, y0, x1 - x0, y1 - y0};
    // Only the right and bottom insets are added, as x1 and y1 already start from the left and top
    // ones. A right edge at 100.2 with an inset of 8 gives a width of 109.
    out->boundingSize_ = {std::ceil(x1 + in.right), std::ceil(y1 + in.bottom)};
    return out;
}

std::optional<TextRange> TextLayout::textRangeAtPoint(Point p) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const TextLine& l = lines_[i];
        const Rect b = l.bounds();
        // The bottom edge is excluded, so a point on the border of two touching lines belongs to
        // the lower one.
        if (p.y < b.minY() || p.y >= b.maxY()) continue;
        // Beside the glyphs of the line there is no text, even if the container is wider.
        if (p.x < b.minX() || p.x > b.minX() + l.width) return std::nullopt;
        const QTextLine line = impl_->layout->lineAt(static_cast<int>(i));
        // The point is in container coordinates, while Qt expects its own line's, so the record's
        // left edge is swapped for the Qt line's x.
        int cursor = line.xToCursor(p.x - l.position.x + line.x(), QTextLine::CursorOnCharacter);
        // Holds the cursor on a character of this line; a position after the last one would name
        // the next line's first character.
        cursor =
            std::clamp(cursor, line.textStart(), std::max(line.textStart(), line.textStart() + line.textLength() - 1));
        // Starts at the character's first byte and takes in the continuation bytes that follow, so
        // a three-byte character at byte 5 gives location 5, length 3.
        const size_t from = impl_->byteOfUtf16[static_cast<size_t>(cursor)];
        size_t to = from + 1;
        while (to < text_.length() && (static_cast<unsigned char>(text_.text()[to]) & 0xC0) == 0x80) ++to;
        return TextRange{from, std::min(to, text_.length()) - from};
    }
    return std::nullopt;
}

std::optional<std::pair<TextRange, std::string>> TextLayout::linkAtPoint(Point p) const {
    const auto r = textRangeAtPoint(p);
    if (!r) return std::nullopt;
    for (auto& link : text_.links())
        if (link.first.contains(r->location)) return link;
    return std::nullopt;
}

// The end of a line's range counts as inside it, so an index shared by two lines gives the end of
// the upper one. The y returned is the baseline.
std::optional<Point> TextLayout::pointForIndex(size_t index) const {
    for (size_t i = 0; i < lines_.size(); ++i) {
        const TextLine& l = lines_[i];
        if (index < l.range.location || index > l.range.end()) continue;
        const QTextLine line = impl_->layout->lineAt(static_cast<int>(i));
        const double x = line.cursorToX(impl_->utf16OfByte[std::min(index, text_.length())]);
        return Point{l.position.x + x - line.x(), l.position.y};
    }
    return std::nullopt;
}

void TextLayout::draw(GraphicsContext& ctx, Point origin) const {
    QPainter& p = ctx.painter();
    p.save();
    const TextAttributes first = text_.runs().empty() ? TextAttributes{} : text_.runs().front().attributes;
    // The pen colours text whose run has no foreground colour of its own; run formats override it.
    p.setPen(toQColor(first.foregroundColor.value_or(Color::blackColor())));
    for (size_t i = 0; i < lines_.size(); ++i) {
        // Qt adds the line's own position when drawing, so the offset below takes it out again and
        // leaves the recorded baseline.
        const QTextLine line = impl_->layout->lineAt(static_cast<int>(i));
        const TextLine& l = lines_[i];
        // Draw the line where the (possibly modified) baseline asks for it.
        const QPointF offset(origin.x + l.position.x - line.x(), origin.y + l.position.y - line.ascent() - line.y());
        line.draw(&p, offset);
    }
    p.restore();
}

}  // namespace ui

/*
 * Measures and draws plain text, using Qt for line breaking and painting. Both sizeThatFits and
 * draw pass the text through layoutText and breakLines, so measured and drawn lines follow the
 * same breaking rules. draw further limits the lines to what the rectangle's height holds.
 */
#include "platform/ui/Label.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <cmath>
#include <limits>

#include "platform/ui/GuiApplication.h"
#include "platform/ui/qt/QtFont.h"

namespace ui {
QColor toQColor(const Color& c);

namespace {
struct Lines {
    std::vector<std::pair<int, int>> ranges;  // start, length in UTF-16 units
    double width = 0;
    double lineHeight = 0;
};

// QTextLayout breaks lines only at QChar::LineSeparator: a "\n" would otherwise glue the next
// line's first word to the line before (and be cut off with it when drawn).
QString layoutText(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(QChar('\n'), QChar::LineSeparator);
    return s;
}

// Stops after maxLines lines, so the ranges may cover only the start of the text; 0 means no
// limit. The reported width is that of the widest line kept.
Lines breakLines(const QString& text, const QFont& font, double width, int maxLines) {
    Lines out;
    const QFontMetricsF fm(font);
    out.lineHeight = fm.height();
    QTextLayout layout(text, font);
    QTextOption opt;
    // Wrapping falls back to breaking inside a word when the word alone is wider than the line.
    opt.setWrapMode(maxLines == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        out.ranges.emplace_back(line.textStart(), line.textLength());
        out.width = std::max(out.width, line.naturalTextWidth());
        if (maxLines > 0 && static_cast<int>(out.ranges.size()) == maxLines) break;
    }
    layout.endLayout();
    return out;
}
}  // namespace

Size Label::sizeThatFits(Size size) const {
    ensureGuiApplication();
    if (text_.empty()) return {0, 0};
    // A single line, or an offer without a positive width, is measured as if the width were
    // unlimited.
    const double w = size.width > 0 && lines_ != 1 ? size.width : std::numeric_limits<double>::max() / 4;
    const Lines l = breakLines(layoutText(text_), toQFont(font_), w, lines_);
    // Rounded up so that a view of this size is not a fraction too small for its text.
    return {std::ceil(l.width), std::ceil(l.lineHeight * static_cast<double>(l.ranges.size()))};
}

void Label::draw(GraphicsContext& ctx, const Rect& rect) const {
    if (text_.empty()) return;
    QFont f = toQFont(font_);
    f.setUnderline(underlined_);
    const QString s = layoutText(text_);
    QPainter& p = ctx.painter();
    p.setFont(f);
    p.setPen(toQColor(textColor_));
    const QFontMetricsF fm(f);
    // Lines that fit the height, the last one elided; the block is centred vertically.
    int maxLines = lines_;
    // At 20 points a line, a height of 50 holds 2 lines. The small addend keeps a height a
    // rounding error below 40 from counting as 1, and one line is drawn however low the rectangle
    // is.
    const int fitting = std::max(1, static_cast<int>(std::floor(rect.height() / fm.height() + 1e-6)));
    if (maxLines == 0 || maxLines > fitting) maxLines = fitting;
    const Lines l = breakLines(s, f, rect.width(), maxLines);
    const double blockHeight = l.lineHeight * static_cast<double>(l.ranges.size());
    double y = rect.minY() + (rect.height() - blockHeight) / 2;
    for (size_t i = 0; i < l.ranges.size(); ++i) {
        // The last line takes all the remaining text, not just its range, so that elidedText sees
        // the overflow and adds the ellipsis.
        QString line = s.mid(l.ranges[i].first, i + 1 == l.ranges.size() ? -1 : l.ranges[i].second).trimmed();
        // That remainder may run into later paragraphs; only the part before the next separator
        // belongs on this line.
        if (line.contains(QChar::LineSeparator)) line = line.left(line.indexOf(QChar::LineSeparator));
        line = fm.elidedText(line, Qt::ElideRight, rect.width());
        const double lw = fm.horizontalAdvance(line);
        double x = rect.minX();
        if (alignment_ == TextAlignment::Center) x += (rect.width() - lw) / 2;
        if (alignment_ == TextAlignment::Right) x += rect.width() - lw;
        // drawText takes the baseline, hence the ascent added to the line's top.
        p.drawText(QPointF(x, y + fm.ascent()), line);
        y += l.lineHeight;
    }
}

}  // namespace ui

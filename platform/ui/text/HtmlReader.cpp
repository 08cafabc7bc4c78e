/*
 * Turns HTML into styled text by letting Qt's QTextDocument parse it and then walking the result
 * block by block and fragment by fragment. Each fragment becomes a run that starts from the base
 * font and takes over what its format sets. Markup beyond the limits never reaches Qt and returns
 * as plain text in the base font. Resources are not loaded, only listed by name.
 */
#include "platform/ui/text/HtmlReader.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "platform/ui/GuiApplication.h"
#include "platform/ui/qt/QtFont.h"

namespace ui {
namespace {

// QTextDocument's own loadResource() can read local files; this override answers each request with
// an empty value and notes the name.
class SealedDocument : public QTextDocument {
public:
    std::vector<std::string> refused;

protected:
    QVariant loadResource(int, const QUrl& name) override {
        refused.push_back(name.toString().toStdString());
        return {};
    }
};

Color fromQColor(const QColor& c) { return {c.redF(), c.greenF(), c.blueF(), c.alphaF()}; }

}  // namespace

std::optional<HtmlReadResult> readHtml(const std::string& html, const Font& baseFont,
                                       const std::optional<Color>& linkColor) {
    if (html.empty()) return std::nullopt;
    if (!markupWithinLimits(html, kHtmlReadLimits)) {
        HtmlReadResult out;
        TextAttributes a;
        a.font = baseFont;
        out.text = AttributedString(markupText(html), a);
        out.asPlainText = true;
        return out;
    }
    // Qt needs its application object before fonts and documents are used.
    ensureGuiApplication();
    SealedDocument doc;
    doc.setDefaultFont(toQFont(baseFont));
    // The default style sheet ranks below the markup's own styles.
    if (linkColor)
        doc.setDefaultStyleSheet(QString("a { color: rgba(%1, %2, %3, %4); }")
                                     .arg(std::lround(linkColor->red() * 255))
                                     .arg(std::lround(linkColor->green() * 255))
                                     .arg(std::lround(linkColor->blue() * 255))
                                     .arg(linkColor->alpha()));
    // A default style sheet affects only HTML set after it, so this call has to come last.
    doc.setHtml(QString::fromStdString(html));
    // The document is never laid out, so it never asks for its images; they are listed as refused
    // below (style sheets it asks for while reading).
    HtmlReadResult out;
    bool firstBlock = true;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        // Added before each block but the first, so an empty block keeps its line and the text
        // gets no extra newline at the end.
        if (!firstBlock) out.text.append("\n", {});
        firstBlock = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid()) continue;
            const QTextCharFormat f = frag.charFormat();
            if (f.isImageFormat()) {
                const std::string name = f.toImageFormat().name().toStdString();
                // An image used several times is listed once.
                if (std::find(doc.refused.begin(), doc.refused.end(), name) == doc.refused.end())
                    doc.refused.push_back(name);
                continue;
            }
            QString s = frag.text();
            s.remove(QChar::ObjectReplacementCharacter);
            if (s.isEmpty()) continue;
            TextAttributes a;
            Font font = baseFont;
            const QFont qf = f.font();
            // A pixel size wins. A point size counts only if the markup set one, rounded so that
            // 13.5 becomes 14; otherwise the base size stays.
            if (qf.pixelSize() > 0)
                font.pointSize = qf.pixelSize();
            else if (qf.pointSizeF() > 0 && f.hasProperty(QTextFormat::FontPointSize))
                font.pointSize = std::round(qf.pointSizeF());
            // Weights below bold, such as demi-bold, keep the base font's weight.
            font.weight = qf.weight() >= QFont::Bold ? FontWeight::Bold : font.weight;
            font.italic = qf.italic();
            a.font = font;
            if (f.hasProperty(QTextFormat::ForegroundBrush)) a.foregroundColor = fromQColor(f.foreground().color());
            if (f.isAnchor() && !f.anchorHref().isEmpty()) a.link = f.anchorHref().toStdString();
            a.underline = qf.underline();
            // Qt stores a br as a line separator character inside the fragment, which becomes a
            // plain newline here.
            out.text.append(s.replace(QChar::LineSeparator, QChar('\n')).toStdString(), a);
        }
    }
    out.refusedResources = std::move(doc.refused);
    return out;
}

}  // namespace ui

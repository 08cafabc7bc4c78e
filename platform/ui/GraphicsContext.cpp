/*
 * Draws colours, paths, images and text by converting the ui values to their Qt counterparts and
 * handing them to the QPainter the context refers to. That painter's state is shared by all calls:
 * translate(), concat() and clip() build on what is already set, and only a matching save() and
 * restore() undoes them. GradientLayer paints through the same context, reaching the painter
 * directly for its brush.
 */
#include "platform/ui/GraphicsContext.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include "platform/ui/Layer.h"
#include "platform/ui/qt/QtFont.h"
#include "platform/ui/qt/QtImage.h"
#include "platform/ui/qt/QtPath.h"

namespace ui {

QColor toQColor(const Color& c) {
    const auto k = c.components();
    return QColor::fromRgbF(static_cast<float>(k.red), static_cast<float>(k.green), static_cast<float>(k.blue),
                            static_cast<float>(k.alpha));
}

QPainterPath toQPainterPath(const Path& path) {
    QPainterPath q;
    for (const auto& e : path.elements()) {
        switch (e.op) {
            case Path::Op::Move:
                q.moveTo(e.p[0].x, e.p[0].y);
                break;
            case Path::Op::Line:
                q.lineTo(e.p[0].x, e.p[0].y);
                break;
            case Path::Op::Cubic:
                // The three points are the two control points, then the end point.
                q.cubicTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
                break;
            case Path::Op::Close:
                q.closeSubpath();
                break;
        }
    }
    // A new QPainterPath fills odd-even, so the rule has to be carried over, or overlapping
    // subpaths meant to be solid would show holes.
    q.setFillRule(path.fillRule() == FillRule::EvenOdd ? Qt::OddEvenFill : Qt::WindingFill);
    return q;
}

void GraphicsContext::fillRect(const Rect& r, const Color& c) {
    painter_.fillRect(QRectF(r.minX(), r.minY(), r.width(), r.height()), toQColor(c));
}

void GraphicsContext::fillPath(const Path& p, const Color& c) { painter_.fillPath(toQPainterPath(p), toQColor(c)); }

void GraphicsContext::strokePath(const Path& p, const Color& c, double width) {
    QPen pen(toQColor(c));
    // Width 0 makes Qt's cosmetic pen, one device pixel wide under any transform. Cap and join
    // keep Qt's defaults, square and bevel.
    pen.setWidthF(width);
    painter_.strokePath(toQPainterPath(p), pen);
}

void GraphicsContext::drawImage(const Image& image, const Rect& r, const Color* tint) {
    // The qualifier is needed: a bare drawImage would find this method and not the free function.
    ui::drawImage(painter_, image, r, tint);
}

void GraphicsContext::drawText(const std::string& text, const Rect& r, const Font& font, const Color& color,
                               TextAlignment alignment) {
    const QFont f = toQFont(font);
    painter_.save();
    painter_.setFont(f);
    painter_.setPen(toQColor(color));
    const QFontMetricsF fm(f);
    // Measured with the same QFont that is drawn, so the elided text matches the width available.
    const QString s = fm.elidedText(QString::fromStdString(text), Qt::ElideRight, r.width());
    Qt::Alignment a = Qt::AlignVCenter;
    // Justified and Natural fall through to left alignment.
    a |= alignment == TextAlignment::Center  ? Qt::AlignHCenter
         : alignment == TextAlignment::Right ? Qt::AlignRight
                                             : Qt::AlignLeft;
    painter_.drawText(QRectF(r.minX(), r.minY(), r.width(), r.height()), a, s);
    painter_.restore();
}

void GraphicsContext::save() { painter_.save(); }
void GraphicsContext::restore() { painter_.restore(); }
void GraphicsContext::translate(double dx, double dy) { painter_.translate(dx, dy); }
void GraphicsContext::concat(const AffineTransform& t) {
    // Both matrices use the same member order. The true flag combines instead of replacing: t acts
    // on the drawn coordinates first, the transform already set after it.
    painter_.setTransform(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), true);
}
// Intersecting means a clip can only shrink the drawable area; restore() brings the wider one
// back.
void GraphicsContext::clip(const Path& p) { painter_.setClipPath(toQPainterPath(p), Qt::IntersectClip); }

void GradientLayer::drawInContext(GraphicsContext& ctx) const {
    // Without stops Qt would paint its default black-to-white gradient.
    if (colors.empty()) return;
    const Rect b = bounds();
    // Start and end are fractions of the bounds: (0.5, 0) to (0.5, 1) in 200 by 100 at the origin
    // runs from (100, 0) to (100, 100).
    QLinearGradient g(b.minX() + startPoint.x * b.width(), b.minY() + startPoint.y * b.height(),
                      b.minX() + endPoint.x * b.width(), b.minY() + endPoint.y * b.height());
    for (size_t i = 0; i < colors.size(); ++i) {
        // Colours without a location are spread evenly by index: three of them land on 0, 0.5 and
        // 1. A single colour goes to 0, which avoids dividing by zero.
        const double at = i < locations.size() ? locations[i]
                          : colors.size() > 1  ? static_cast<double>(i) / (colors.size() - 1)
                                               : 0;
        // Qt ignores a stop outside 0..1, so the position is clamped to keep the colour.
        g.setColorAt(std::clamp(at, 0.0, 1.0), toQColor(colors[i]));
    }
    ctx.painter().fillRect(QRectF(b.minX(), b.minY(), b.width(), b.height()), g);
}

}  // namespace ui

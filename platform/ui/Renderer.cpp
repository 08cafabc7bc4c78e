/*
 * Paints a layer tree with QPainter, using each layer's presentation at one shared time so that
 * the whole frame agrees. renderWith places a layer and decides whether it needs an offscreen
 * image; drawBody paints it and calls renderWith for the sublayers. The render functions wrap this
 * to produce an image, renderLayer paints into an existing painter, and imageDifference compares
 * two results.
 */
#include "platform/ui/Renderer.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/ui/Animation.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/GuiApplication.h"
#include "platform/ui/Layer.h"
#include "platform/ui/View.h"
#include "platform/ui/qt/QtImage.h"
#include "platform/ui/qt/QtPath.h"

namespace ui {

QColor toQColor(const Color& c);

namespace {

QTransform toQTransform(const AffineTransform& t) { return {t.a, t.b, t.c, t.d, t.tx, t.ty}; }

void setHints(QPainter& p) {
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
}

// Declared early because drawBody and renderWith call each other.
void renderWith(QPainter& p, const Layer& l, const QTransform& parent, bool root, double now);

QTransform presentedToSuperlayer(const Layer::Presentation& pr) {
    // Moves the centre of the bounds to the origin, transforms, then moves it to position, so
    // rotation and scale pivot on the centre. With no transform, bounds of 100 by 40 and position
    // (60,30) put the top left corner at (10,10).
    const AffineTransform t = AffineTransform::translation(-pr.bounds.midX(), -pr.bounds.midY())
                                  .concat(pr.transform)
                                  .concat(AffineTransform::translation(pr.position.x, pr.position.y));
    return toQTransform(t);
}

void drawBody(QPainter& p, const Layer& l, const Layer::Presentation& pr, double now) {
    const Rect b = pr.bounds;
    const QRectF qb(b.minX(), b.minY(), b.width(), b.height());
    const double radius = std::min(l.cornerRadius(), std::min(b.width(), b.height()) / 2);
    if (pr.backgroundColor && pr.backgroundColor->alpha() > 0) {
        if (radius > 0)
            p.fillPath(toQPainterPath(Path::roundedRect(b, radius, l.maskedCorners())), toQColor(*pr.backgroundColor));
        else
            p.fillRect(qb, toQColor(*pr.backgroundColor));
    }
    // Limits the clip to contents, custom drawing and sublayers; the border below is drawn after
    // the restore, on top of them all.
    p.save();
    // A plain rectangle only; rounded clipping is done with a mask in renderWith.
    if (l.masksToBounds()) p.setClipRect(qb, Qt::IntersectClip);
    if (!pr.contents.isNull()) drawImage(p, pr.contents, l.contentsRectFor(b, pr.contents));
    {
        GraphicsContext ctx(p);
        // Keeps state set by the layer's own drawing from reaching the sublayers.
        p.save();
        l.drawInContext(ctx);
        p.restore();
    }
    const QTransform here = p.transform();
    for (const auto& sub : l.sublayers()) renderWith(p, *sub, here, false, now);
    p.restore();
    if (l.borderWidth() > 0) {
        const double w = l.borderWidth();
        // A stroke straddles its path, so the path is inset by half the width to keep the border
        // within the bounds: width 2 on a 100 point side runs from 1 to 99. The radius shrinks by
        // the same half.
        const Rect inner{b.minX() + w / 2, b.minY() + w / 2, std::max(0.0, b.width() - w),
                         std::max(0.0, b.height() - w)};
        QPen pen(toQColor(l.borderColor()));
        pen.setWidthF(w);
        p.strokePath(toQPainterPath(Path::roundedRect(inner, std::max(0.0, radius - w / 2), l.maskedCorners())), pen);
    }
}

void renderWith(QPainter& p, const Layer& l, const QTransform& parent, bool root, double now) {
    if (l.isHidden()) return;
    const Layer::Presentation pr = l.presentation(now);
    if (pr.opacity <= 0) return;
    // The root is drawn in its own bounds: its position and transform place it in a parent it lacks.
    const QTransform device = root ? parent : presentedToSuperlayer(pr) * parent;
    const Rect b = pr.bounds;
    const bool roundedClip = l.masksToBounds() && l.cornerRadius() > 0;
    // Drawn piece by piece at opacity 0.5, two overlapping black sublayers would reach 0.75 where
    // they meet; flattened first, they stay at 0.5.
    const bool group = pr.opacity < 1 || l.mask() || roundedClip;
    if (!group) {
        p.save();
        p.setTransform(device);
        drawBody(p, l, pr, now);
        p.restore();
        return;
    }
    // Opacity, masks and rounded clipping apply to the flattened subtree, with anti-aliased edges.
    const QSize size(p.device()->width(), p.device()->height());
    // As large as the target device, so the same transform applies and the result lines up pixel
    // for pixel at (0,0).
    QImage off(size, QImage::Format_ARGB32_Premultiplied);
    off.fill(Qt::transparent);
    {
        QPainter q(&off);
        setHints(q);
        q.setTransform(device);
        drawBody(q, l, pr, now);
    }
    if (roundedClip || l.mask()) {
        QImage m(size, QImage::Format_ARGB32_Premultiplied);
        // Starts clear when the rounded shape is to be filled in, or fully opaque when the layer's
        // mask alone decides.
        m.fill(roundedClip ? Qt::transparent : Qt::black);
        QPainter q(&m);
        setHints(q);
        q.setTransform(device);
        if (roundedClip) {
            const double radius = std::min(l.cornerRadius(), std::min(b.width(), b.height()) / 2);
            q.fillPath(toQPainterPath(Path::roundedRect(b, radius, l.maskedCorners())), Qt::black);
        }
        if (l.mask()) {
            QImage mm(size, QImage::Format_ARGB32_Premultiplied);
            mm.fill(Qt::transparent);
            {
                QPainter q2(&mm);
                setHints(q2);
                // The mask is placed in this layer's coordinates, like a sublayer, and may itself
                // have sublayers or a mask.
                renderWith(q2, *l.mask(), device, false, now);
            }
            q.resetTransform();
            // Keeps what is already there in proportion to the alpha of what is drawn, so the
            // rounded shape and the mask multiply.
            q.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            q.drawImage(0, 0, mm);
        }
        // Painting on m has to end before m is read as a source.
        q.end();
        QPainter c(&off);
        c.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        c.drawImage(0, 0, m);
    }
    p.save();
    // The image is already in device pixels. A clip set by a parent still holds here, although the
    // subtree was drawn elsewhere.
    p.resetTransform();
    p.setOpacity(p.opacity() * std::clamp(pr.opacity, 0.0, 1.0));
    p.drawImage(0, 0, off);
    p.restore();
}

}  // namespace

// Passes root as false, so the layer's own position and transform apply on top of the painter's
// current transform.
void renderLayer(QPainter& painter, const Layer& layer) {
    renderWith(painter, layer, painter.transform(), false, animationTimeNow());
}

Image render(const Layer& layer, const RenderOptions& options) {
    ensureGuiApplication();
    const Rect b = layer.bounds();
    // Rounded to the nearest pixel: 10.25 points at scale 2 give 21. A size that rounds to zero
    // returns an empty image.
    const int w = static_cast<int>(std::lround(b.width() * options.scale));
    const int h = static_cast<int>(std::lround(b.height() * options.scale));
    if (w <= 0 || h <= 0) return {};
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(options.background ? toQColor(*options.background) : QColor(Qt::transparent));
    {
        QPainter p(&img);
        setHints(p);
        QTransform device;
        // Qt applies the later call first: points are shifted by the bounds origin, then scaled.
        // With origin x 10 and scale 2, x 15 lands on pixel 10.
        device.scale(options.scale, options.scale);
        device.translate(-b.minX(), -b.minY());
        renderWith(p, layer, device, true, animationTimeNow());
    }
    return fromQImage(std::move(img), options.scale);
}

Image render(const View& view, const RenderOptions& options) { return render(*view.layer(), options); }

// Returns the share of differing pixels, from 0 to 1: 5 of 100 give 0.05. Unequal sizes or a null
// first image count as fully different.
double imageDifference(const Image& a, const Image& b, int tol) {
    if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight() || a.isNull()) return 1;
    // Both go to one format with four bytes per pixel, so the channels can be compared byte by
    // byte.
    const QImage x = toQImage(a).convertToFormat(QImage::Format_ARGB32);
    const QImage y = toQImage(b).convertToFormat(QImage::Format_ARGB32);
    long differing = 0;
    for (int r = 0; r < x.height(); ++r) {
        const uchar* p = x.constScanLine(r);
        const uchar* q = y.constScanLine(r);
        for (int c = 0; c < x.width(); ++c) {
            int d = 0;
            for (int k = 0; k < 4; ++k) d = std::max(d, std::abs(p[c * 4 + k] - q[c * 4 + k]));
            // The largest channel difference decides, and one equal to the tolerance still passes:
            // with tol 2, 10 against 12 matches and 10 against 13 does not.
            if (d > tol) ++differing;
        }
    }
    return static_cast<double>(differing) / (static_cast<double>(x.width()) * x.height());
}

}  // namespace ui

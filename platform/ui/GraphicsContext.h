#pragma once
// What a view's draw sees: a painter in the layer's bounds coordinates, in points.
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"
#include "platform/ui/Path.h"

class QPainter;

namespace ui {

enum class TextAlignment { Left, Center, Right, Justified, Natural };

class GraphicsContext {
public:
    explicit GraphicsContext(QPainter& painter) : painter_(painter) {}

    void fillRect(const Rect& r, const Color& c);
    void fillPath(const Path& p, const Color& c);
    void strokePath(const Path& p, const Color& c, double width);
    void drawImage(const Image& image, const Rect& r, const Color* tint = nullptr);
    // One line of text in a rectangle, vertically centred, elided at the end when too wide.
    void drawText(const std::string& text, const Rect& r, const Font& font, const Color& color,
                  TextAlignment alignment = TextAlignment::Left);
    void save();
    void restore();
    void translate(double dx, double dy);
    void concat(const AffineTransform& t);
    void clip(const Path& p);

    QPainter& painter() { return painter_; }

private:
    QPainter& painter_;
};

}  // namespace ui

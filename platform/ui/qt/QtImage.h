#pragma once
// Qt side of Image: only for sources that draw with QPainter.
#include <QImage>

#include "platform/ui/Image.h"

class QPainter;

namespace ui {

struct ImageData {
    QImage image;  // ARGB32_Premultiplied or Grayscale8
};

QImage toQImage(const Image& image);  // the pixels, orientation not applied
Image fromQImage(QImage image, double scale = 1, ImageOrientation orientation = ImageOrientation::Up);
// Draws an image into a rectangle of points: orientation applied, 9-slice when resizable,
// template images filled with the tint colour.
void drawImage(QPainter& painter, const Image& image, const Rect& rect, const Color* tint = nullptr);

}  // namespace ui

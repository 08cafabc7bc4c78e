/*
 * Declares the conversion from the toolkit's Path to Qt's QPainterPath.
 */
#pragma once
#include <QPainterPath>

#include "platform/ui/Path.h"

namespace ui {
QPainterPath toQPainterPath(const Path& path);
}

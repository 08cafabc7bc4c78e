#pragma once
// Qt side of Font.
#include <QFont>

#include "platform/ui/Font.h"

namespace ui {
// Point sizes become pixel sizes of our logical coordinate system; hinting is off so that
// metrics do not depend on the screen.
QFont toQFont(const Font& font);
}  // namespace ui

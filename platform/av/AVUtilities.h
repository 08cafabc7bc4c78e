#pragma once
// Geometry helpers of the capture stand-in.
#include "platform/ui/Geometry.h"

namespace av {

// The largest rectangle of `aspectRatio`'s proportions that fits in `bounding`, centred in it;
// an empty rectangle at the centre when either size is empty.
ui::Rect makeRectWithAspectRatioInsideRect(ui::Size aspectRatio, const ui::Rect& bounding);

}  // namespace av

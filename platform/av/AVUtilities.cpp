/*
 * Fits one size into a rectangle with a single scale factor about the rectangle's centre.
 */
#include "platform/av/AVUtilities.h"

#include <algorithm>

namespace av {

ui::Rect makeRectWithAspectRatioInsideRect(ui::Size aspectRatio, const ui::Rect& bounding) {
    const ui::Point centre{bounding.origin.x + bounding.size.width / 2, bounding.origin.y + bounding.size.height / 2};
    if (aspectRatio.width <= 0 || aspectRatio.height <= 0 || bounding.size.width <= 0 || bounding.size.height <= 0)
        return {centre, {0, 0}};
    // The smaller ratio keeps both sides inside: 4 x 3 in 100 x 100 gives min(25, 33.3) = 25, so
    // 100 x 75.
    const double scale = std::min(bounding.size.width / aspectRatio.width, bounding.size.height / aspectRatio.height);
    const ui::Size size{aspectRatio.width * scale, aspectRatio.height * scale};
    return {{centre.x - size.width / 2, centre.y - size.height / 2}, size};
}

}  // namespace av

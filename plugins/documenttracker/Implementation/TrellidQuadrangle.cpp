/*
 * Maps an engine quadrangle's four points to view coordinates in place and converts them between
 * engine and platform types. preprocesssWithFrameSize chains the smaller steps: shift in source
 * pixels, scale to fill, turn, then shift to centre; bezierPath draws whatever the points hold at
 * that time. A second run would map points that are already mapped.
 */
#include "plugins/documenttracker/Implementation/TrellidQuadrangle.h"

#include "platform/ui/Path.h"
#include "plugins/documenttracker/TrellidOrientation.h"

#include <stdexcept>

namespace {

int checkedIndex(unsigned index) {
    if (index > 3) throw std::out_of_range("TrellidQuadrangle: point index " + std::to_string(index) + " out of 0..3");
    return static_cast<int>(index);
}

}  // namespace

TrellidQuadrangle TrellidQuadrangle::initWith(const ui::Rect& rect, ui::Size) {
    const double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    return TrellidQuadrangle(nq::trellid::Quadrangle({x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}));
}

void TrellidQuadrangle::setPoint(ui::Point point, unsigned index) {
    quadrangle_.SetPoint(checkedIndex(index), {point.x, point.y});
}

ui::Point TrellidQuadrangle::getPointAtIndex(unsigned index) const {
    const auto p = quadrangle_.GetPoint(checkedIndex(index));
    return {p.x, p.y};
}

void TrellidQuadrangle::rotate90cw(ui::Size size) {
    // Both coordinates are computed before p is overwritten. With height 300, (10, 20) becomes
    // (20, 290).
    for (auto& p : quadrangle_.points) p = {p.y, size.height - p.x};
}

void TrellidQuadrangle::rotate90ccw(ui::Size size) {
    for (auto& p : quadrangle_.points) p = {size.width - p.y, p.x};
}

void TrellidQuadrangle::shiftPoints(ui::Point offset) {
    for (auto& p : quadrangle_.points) p = {p.x + offset.x, p.y + offset.y};
}

void TrellidQuadrangle::preprocesssWithFrameSize(ui::Size frameSize, ui::Size sourceSize,
                                                 std::int64_t deviceOrientation, ui::Point offsets) {
    shiftPoints(offsets);
    const std::int64_t interface = TrellidOrientation::interfaceOrientation();
    const bool portrait = interface == 1 || interface == 2;
    const double sx = portrait ? sourceSize.height : sourceSize.width;
    const double sy = portrait ? sourceSize.width : sourceSize.height;
    const double fw = frameSize.width, fh = frameSize.height;
    const double kx = fw / sx, ky = fh / sy;
    double w = fw, h = sy * kx;
    if (ky > kx) {
        w = sx * ky;
        h = fh;
    }
    // w / sx equals h / sy, the larger of kx and ky, so proportions are kept. Portrait, frame 300
    // by 600, source 1280 by 720: sx 720, sy 1280, scale 0.46875, w 337.5, dx -18.75. Point (360,
    // 640) goes to (168.75, 300) and, unturned, is centred at (150, 300).
    for (auto& p : quadrangle_.points) p = {p.x / sx * w, p.y / sy * h};
    const double dx = (fw - w) / 2, dy = (fh - h) / 2;

    ui::Point shift{dx, dy};
    if (interface == 3) {
        if (deviceOrientation == 1) rotate90cw({fh, fw});
        shift = {dx, -dy};
    } else if (interface == 4) {
        if (deviceOrientation == 1) rotate90ccw({fh, fw});
    } else if (deviceOrientation == 4) {
        rotate90cw({fw, fh});
        // The turn put fh - x into y, so the vertical centring offset changes sign; in the next
        // case fw - y lands in x and dx changes instead.
        shift = {dx, -dy};
    } else if (deviceOrientation == 3) {
        rotate90ccw({fw, fh});
        shift = {-dx, dy};
    }
    shiftPoints(shift);
}

ui::Path TrellidQuadrangle::bezierPath() const {
    ui::Path path;
    const auto& p = quadrangle_.points;
    path.moveTo({p[0].x, p[0].y});
    for (int i : {1, 2, 3, 0}) path.lineTo({p[i].x, p[i].y});
    return path;
}

#pragma once
// One document outline on the platform side: a copy of an engine quadrangle plus the mapping from
// the engine's (turned) frame pixels to the camera view's points and the drawing path.
#include "engine/geometry/Quadrangle.h"
#include "platform/ui/Geometry.h"

#include <cstdint>

namespace ui {
class Path;
}

class TrellidQuadrangle {
public:
    TrellidQuadrangle() = default;  // four points (0, 0)
    explicit TrellidQuadrangle(const nq::trellid::Quadrangle& quadrangle) : quadrangle_(quadrangle) {}
    // The rectangle's corners clockwise from its origin; `size` is not used.
    static TrellidQuadrangle initWith(const ui::Rect& rect, ui::Size size);

    nq::trellid::Quadrangle& getUnwrapped() { return quadrangle_; }
    const nq::trellid::Quadrangle& getUnwrapped() const { return quadrangle_; }

    // Index 0..3, else std::out_of_range.
    void setPoint(ui::Point point, unsigned index);
    ui::Point getPointAtIndex(unsigned index) const;

    void normalize(ui::Size) {}
    // (x, y) -> (y, h - x).
    void rotate90cw(ui::Size size);
    // (x, y) -> (w - y, x).
    void rotate90ccw(ui::Size size);
    void shiftPoints(ui::Point offset);

    // Maps the outline from frame pixels to view points in place: aspect fill of `sourceSize`
    // (landscape form) into `frameSize`, turned by the interface and device orientations.
    void preprocesssWithFrameSize(ui::Size frameSize, ui::Size sourceSize, std::int64_t deviceOrientation,
                                  ui::Point offsets);
    // Point 0, lines to 1, 2, 3 and back to 0.
    ui::Path bezierPath() const;

private:
    nq::trellid::Quadrangle quadrangle_;
};

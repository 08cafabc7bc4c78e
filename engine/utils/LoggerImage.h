/*
 * Accepts images, shapes and colours for diagnostic drawing and discards them, so drawing code can
 * be compiled and called without producing a picture.
 */
#pragma once

#include <cstdint>

#include "engine/geometry/Geometry.h"

// The image type is used only by pointer and reference, so a declaration is enough and its header
// is not needed.
struct MinImg;

namespace nq::dbg {

// A diagnostic drawing surface; inert like Logger.
class LoggerImage {
public:
    struct Color {
        Color(std::uint8_t red_, std::uint8_t green_, std::uint8_t blue_) : red(red_), green(green_), blue(blue_) {}
        std::uint8_t red;
        std::uint8_t green;
        std::uint8_t blue;
    };

    // The object holds no state, so the drawing calls are valid even without a prior SetImage.
    LoggerImage() = default;

    void SetImage(const MinImg*) {}
    void SetImage(const MinImg&) {}
    void Segm(const segm2<int>&, const Color&, int /*thickness*/) {}
    void Rect(const rect2<int>&, const Color&, int /*thickness*/) {}
    void Quad(const quad2<int>&, const Color&, int /*thickness*/) {}
    void Point(const pnt2<int>&, const Color&) {}
};

}  // namespace nq::dbg

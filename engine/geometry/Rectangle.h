/*
 * Holds an integer position and extent as plain data, with no check on negative sizes.
 */
#pragma once

namespace nq::trellid {

struct Rectangle {
    Rectangle() = default;
    Rectangle(int x_, int y_, int width_, int height_) : x(x_), y(y_), width(width_), height(height_) {}

    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

}  // namespace nq::trellid

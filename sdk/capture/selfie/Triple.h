#pragma once
// Head-pose angles of a unit quaternion, in degrees.

// first: about z, second: about x (the nod), third: about y (the sideways turn).
struct STriple {
    double first = 0;
    double second = 0;
    double third = 0;
};

class Triple {
public:
    // The asin argument is clamped to [-1, 1]: a slightly non-unit quaternion gives +-90 degrees
    // instead of NaN.
    static STriple quaternion2EulerianAngle(double w, double x, double y, double z);
};

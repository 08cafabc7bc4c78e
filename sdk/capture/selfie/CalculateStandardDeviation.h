#pragma once
// Mean and sample standard deviation of a list, and their update when one element of a
// fixed-size window is replaced.
#include <span>

class CalculateStandardDeviation {
public:
    static double summArr(std::span<const double> values);
    // Callers pass at least one element.
    static double avgArr(std::span<const double> values);
    // The window mean after `oldItem` is replaced by `newItem` (n = `count`).
    static double changeOldAvg(double oldAvg, double count, double oldItem, double newItem);
    // The window deviation after a replacement, from the deviation and means before and after.
    // The radicand is held at 0 or above, so rounding cannot turn it into NaN.
    static double standardDeviation(double sd, double count, double oldItem, double newItem, double oldAverage,
                                    double newAverage);
    // Sample deviation; 0 for fewer than two elements or a mean of exactly 0. The quotient is
    // taken to single precision before the root.
    static double standardDeviation(std::span<const double> values);
};

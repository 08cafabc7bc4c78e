/*
 * Keeps the mean and spread of a list of numbers, either computed afresh from the list or carried
 * forward from earlier results when one element changes. For the carried-forward path,
 * changeOldAvg comes first, because the update of the deviation needs both the old and the new
 * mean.
 */
#include "sdk/capture/selfie/CalculateStandardDeviation.h"

#include <algorithm>
#include <cmath>
#include <numeric>

double CalculateStandardDeviation::summArr(std::span<const double> values) {
    return std::accumulate(values.begin(), values.end(), 0.0);
}

double CalculateStandardDeviation::avgArr(std::span<const double> values) {
    return summArr(values) / static_cast<double>(values.size());
}

double CalculateStandardDeviation::changeOldAvg(double oldAvg, double count, double oldItem, double newItem) {
    return oldAvg + (newItem - oldItem) / count;
}

double CalculateStandardDeviation::standardDeviation(double sd, double count, double oldItem, double /*newItem*/,
                                                     double oldAverage, double newAverage) {
    const double n = count;
    const double shift = newAverage - oldAverage;
    // The new item is already implied by n * shift, and `count` must be above 1. Replacing 3 by 6
    // in {1, 2, 3} gives 1 + (6 + 6) / 2 = 7.
    const double radicand = sd * sd + (2 * n * shift * (oldItem - oldAverage) + (n - 1) * n * shift * shift) / (n - 1);
    return std::sqrt(std::max(0.0, radicand));
}

double CalculateStandardDeviation::standardDeviation(std::span<const double> values) {
    if (values.size() < 2) return 0;
    const double mean = avgArr(values);
    if (mean == 0) return 0;
    double squares = 0;
    for (const double v : values) squares += (v - mean) * (v - mean);
    const auto quotient = static_cast<float>(squares / static_cast<double>(values.size() - 1));
    return static_cast<double>(std::sqrt(quotient));
}

#pragma once
// Detections: rectangles with the number of window hits behind them, and the two steps that turn
// raw window hits into them.

#include <vector>

#include "engine/objed/Rect.h"

namespace objed {

template <typename T>
struct Cluster : Rect<T> {
    int count = 1;  // raw windows merged into the rectangle (or the sum of merged clusters' counts)

    Cluster() = default;
    Cluster(const Rect<T>& rect, int count_) : Rect<T>(rect), count(count_) {}
    Cluster(T x, T y, T width, T height, int count_) : Rect<T>(x, y, width, height), count(count_) {}
};

using DetectionList = std::vector<Cluster<int>>;

// Greedy single-pass clustering: each window joins the newest cluster it overlaps by more than
// `overlap` times the larger of the two areas, becoming part of its edge averages (truncated
// toward zero); otherwise it starts a cluster. overlap >= 1 keeps every window apart.
template <typename T>
std::vector<Cluster<T>> cluster(const std::vector<Rect<T>>& windows, double overlap);
// The same over clusters, each weighing its count.
template <typename T>
std::vector<Cluster<T>> cluster(const std::vector<Cluster<T>>& clusters, double overlap);

template <typename T>
bool compareRectsGreater(const Rect<T>& a, const Rect<T>& b);

// Drops every cluster lying inside a larger kept one, adding its count to each that holds it;
// the result is largest first.
template <typename T>
std::vector<Cluster<T>> mergeIncluded(const std::vector<Cluster<T>>& clusters);

}  // namespace objed

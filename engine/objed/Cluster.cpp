/*
 * Groups overlapping rectangles into count-weighted averages, and folds rectangles nested in
 * larger ones into their holders. Both cluster overloads end in clusterWeighted: plain windows
 * first become clusters of count 1, so raw hits and already merged clusters take the same path. An
 * Accumulator keeps running edge sums beside each growing cluster, so every new average comes from
 * the full sums and not from an already rounded rectangle. mergeIncluded is a separate pass that
 * averages nothing and keeps the larger rectangle as it is.
 */
#include "engine/objed/Cluster.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace objed {
namespace {

// Rectangles that are apart or only touch give a side below 1 and come back as the zero rectangle,
// so a caller never sees a negative size.
template <typename T>
Rect<T> intersection(const Rect<T>& a, const Rect<T>& b) {
    const T x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const T w = std::min(a.x + a.width, b.x + b.width) - x;
    const T h = std::min(a.y + a.height, b.y + b.height) - y;
    if (w < 1 || h < 1) return Rect<T>(0, 0, 0, 0);
    return Rect<T>(x, y, w, h);
}

template <typename T>
struct Accumulator {
    // Counts times coordinates overflow T long before the averages do.
    using Sum = std::conditional_t<std::is_integral_v<T>, std::int64_t, double>;
    Cluster<T> rect;
    Sum left{}, top{}, right{}, bottom{};

    // Sums edges instead of sizes, so that all four sides are averaged alike. The casts to Sum
    // come before the products and additions, which then run in the wide type.
    void add(const Rect<T>& r, int k) {
        left += static_cast<Sum>(k) * r.x;
        top += static_cast<Sum>(k) * r.y;
        right += static_cast<Sum>(k) * (static_cast<Sum>(r.x) + r.width);
        bottom += static_cast<Sum>(k) * (static_cast<Sum>(r.y) + r.height);
    }
    // Needs a nonzero rect.count that already includes the last add. The size is measured from the
    // truncated corner: windows at x 0 and x 1, both 10 wide, sum to left 1 and right 21, so x
    // becomes 0 and the width 21 / 2 - 0 = 10.
    void update() {
        const Sum n = rect.count;
        rect.x = static_cast<T>(left / n);
        rect.y = static_cast<T>(top / n);
        rect.width = static_cast<T>(right / n - static_cast<Sum>(rect.x));
        rect.height = static_cast<T>(bottom / n - static_cast<Sum>(rect.y));
    }
};

template <typename T>
bool joins(const Rect<T>& r, const Rect<T>& c, double overlap) {
    const Rect<T> i = intersection(r, c);
    const T area = i.width * i.height;
    // Two 10x10 windows shifted by 2 share 80 of 100 and join at overlap 0.5. A 10x10 window
    // inside a 20x20 one shares 100, not above 200, and stays apart.
    return static_cast<double>(area) > overlap * static_cast<double>(std::max(c.width * c.height, r.width * r.height));
}

template <typename T>
std::vector<Cluster<T>> clusterWeighted(const std::vector<Cluster<T>>& input, double overlap) {
    if (overlap >= 1.0) return input;
    std::vector<Accumulator<T>> made;
    for (const Cluster<T>& q : input) {
        const int k = q.count;
        bool joined = false;
        // The test is against the current average, which moves with each join, so the input order
        // affects the result. Stopping at the first match makes each input count in one cluster
        // only.
        for (auto c = made.rbegin(); c != made.rend(); ++c) {
            if (!joins<T>(q, c->rect, overlap)) continue;
            c->add(q, k);
            // The count has to grow before update, which divides the new sums by it.
            c->rect.count += k;
            c->update();
            joined = true;
            break;
        }
        if (!joined) {
            Accumulator<T> a;
            a.rect = q;
            // Seeds the sums with the first member at its full weight; without this, later
            // averages would leave it out.
            a.add(q, k);
            made.push_back(a);
        }
    }
    std::vector<Cluster<T>> result;
    result.reserve(made.size());
    for (const auto& a : made) result.push_back(a.rect);
    return result;
}

}  // namespace

template <typename T>
std::vector<Cluster<T>> cluster(const std::vector<Rect<T>>& windows, double overlap) {
    std::vector<Cluster<T>> ones;
    ones.reserve(windows.size());
    for (const auto& w : windows) ones.emplace_back(w, 1);
    return clusterWeighted(ones, overlap);
}

template <typename T>
std::vector<Cluster<T>> cluster(const std::vector<Cluster<T>>& clusters, double overlap) {
    return clusterWeighted(clusters, overlap);
}

template <typename T>
bool compareRectsGreater(const Rect<T>& a, const Rect<T>& b) {
    return a.width * a.height > b.width * b.height;
}

template <typename T>
std::vector<Cluster<T>> mergeIncluded(const std::vector<Cluster<T>>& clusters) {
    std::vector<Cluster<T>> sorted = clusters;
    // With the largest first, whatever could hold a rectangle is already in kept when its turn
    // comes. Stability lets the earliest of equal areas win, so exact duplicates fold into the
    // first one.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const Cluster<T>& a, const Cluster<T>& b) { return compareRectsGreater<T>(a, b); });
    std::vector<Cluster<T>> kept;
    for (const Cluster<T>& p : sorted) {
        bool inside = false;
        for (Cluster<T>& q : kept) {
            const Rect<T> i = intersection<T>(p, q);
            // The intersection equals p only when p lies within q, shared edges included. The loop
            // goes on after a match, so a cluster held by two kept ones adds to both and the
            // counts can total more than the input.
            if (i.x == p.x && i.y == p.y && i.width == p.width && i.height == p.height) {
                q.count += p.count;
                inside = true;
            }
        }
        if (!inside) kept.push_back(p);
    }
    return kept;
}

// The template bodies live in this source file, so other sources can link only against the types
// instantiated here.
template std::vector<Cluster<int>> cluster<int>(const std::vector<Rect<int>>&, double);
template std::vector<Cluster<int>> cluster<int>(const std::vector<Cluster<int>>&, double);
template bool compareRectsGreater<int>(const Rect<int>&, const Rect<int>&);
template std::vector<Cluster<int>> mergeIncluded<int>(const std::vector<Cluster<int>>&);

}  // namespace objed

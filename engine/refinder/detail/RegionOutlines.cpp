// Outline proposals from regions: the large bright regions of the grey (Otsu's level) and the
// regions and runs of its edge maps, each as the four-sided polygon on its hull.
#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/detail/EvidenceSteps.h"
#include "engine/refinder/detail/EvidenceTuning.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace nq::refinder::evidence {
namespace {

using namespace plane;

// Otsu's level of the grey values: the level that splits the histogram with the largest
// between-class variance; values at or above it are the bright class.
int OtsuLevel(const std::vector<uint8_t>& pixels) {
    std::array<double, 256> hist{};
    for (uint8_t v : pixels) hist[v] += 1;
    const double total = double(pixels.size());
    double sum = 0;
    for (int v = 0; v < 256; ++v) sum += v * hist[v];
    double below = 0, below_sum = 0, best = -1;
    int level = 128;
    for (int v = 0; v < 256; ++v) {
        const double n0 = below, n1 = total - below;
        if (n0 > 0 && n1 > 0) {
            const double m0 = below_sum / n0, m1 = (sum - below_sum) / n1;
            const double between = n0 * n1 * (m0 - m1) * (m0 - m1);
            if (between > best) best = between, level = v;
        }
        below += hist[v];
        below_sum += v * hist[v];
    }
    return level;
}

// The four-sided polygon of largest area on the hull of a region given by its rows' outermost
// pixels, when the hull is nearly four-sided and the region's `area` fills `min_fill` of it.
bool RegionQuad(const std::vector<int>& row_min, const std::vector<int>& row_max, double area, double min_fill,
                nq::quad2<double>& out) {
    std::vector<P> edge;
    for (size_t y = 0; y < row_min.size(); ++y)
        if (row_max[y] >= 0)
            edge.push_back({double(row_min[y]), double(y)}), edge.push_back({double(row_max[y]) + 1, double(y)});
    std::vector<P> hull = Hull(edge);
    if (hull.size() < 4) return false;
    // The hull thinned to at most kHullPoints vertices, then the four-sided polygon of largest
    // area on them.
    if (hull.size() > kHullPoints) {
        std::vector<P> thin;
        for (size_t k = 0; k < kHullPoints; ++k) thin.push_back(hull[k * hull.size() / kHullPoints]);
        hull = std::move(thin);
    }
    const size_t n = hull.size();
    double best = 0;
    std::array<P, 4> quad{};
    for (size_t a = 0; a < n; ++a)
        for (size_t b = a + 1; b < n; ++b)
            for (size_t c = b + 1; c < n; ++c)
                for (size_t d = c + 1; d < n; ++d) {
                    const double area4 = PolygonArea({hull[a], hull[b], hull[c], hull[d]});
                    if (area4 > best) best = area4, quad = {hull[a], hull[b], hull[c], hull[d]};
                }
    const double hull_area = PolygonArea(hull);
    if (!(best >= kMinQuadOfHull * hull_area) || !(area >= min_fill * best)) return false;
    out = Ordered(quad);
    return true;
}

// The 4-connected regions of pixels where `member` holds, of at least kMinRegionShare of the
// frame, whose outline RegionQuad finds.
template <typename Member>
void RegionsOf(int w, int h, Member member, double min_fill, std::vector<nq::quad2<double>>& out) {
    std::vector<uint8_t> seen(static_cast<size_t>(w) * h, 0);
    std::vector<int32_t> stack;
    const double image_area = double(w) * h;
    std::vector<int> row_min(h), row_max(h);
    for (int start = 0; start < w * h; ++start) {
        if (seen[start] || !member(start)) continue;
        std::fill(row_min.begin(), row_min.end(), w);
        std::fill(row_max.begin(), row_max.end(), -1);
        int64_t area = 0;
        stack.assign(1, start);
        seen[start] = 1;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            ++area;
            row_min[y] = std::min(row_min[y], x);
            row_max[y] = std::max(row_max[y], x);
            const int next[4] = {x > 0 ? i - 1 : -1, x + 1 < w ? i + 1 : -1, y > 0 ? i - w : -1,
                                 y + 1 < h ? i + w : -1};
            for (int j : next)
                if (j >= 0 && !seen[j] && member(j)) seen[j] = 1, stack.push_back(j);
        }
        nq::quad2<double> q;
        if (area >= kMinRegionShare * image_area && RegionQuad(row_min, row_max, double(area), min_fill, q))
            out.push_back(q);
    }
}

}  // namespace
}  // namespace nq::refinder::evidence

namespace nq::refinder {

std::vector<nq::quad2<double>> RegionOutlines(const GreyImage& grey) {
    using namespace evidence;
    using namespace plane;
    std::vector<nq::quad2<double>> out;
    const int w = grey.width, h = grey.height;
    if (w < 8 || h < 8) return out;
    const int level = OtsuLevel(grey.pixels);
    RegionsOf(
        w, h, [&](int i) { return grey.pixels[i] >= level; }, kMinFill, out);
    return out;
}

std::vector<nq::quad2<double>> EdgeRegionOutlines(const GreyImage& grey) {
    using namespace evidence;
    using namespace plane;
    std::vector<nq::quad2<double>> out;
    const int w = grey.width, h = grey.height;
    if (w < 8 || h < 8) return out;
    for (const auto& [low, high] : kEdgeLevels) {
        // A dilated edge map: the regions between edges are what the edges enclose, a sheet's
        // inside up to its border; and the edges' own runs, whose hull is a sheet's outline
        // when its border is one run.
        const std::vector<uint8_t> edge = EdgeMap(grey, low, high);
        std::vector<uint8_t> thick(edge);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (edge[static_cast<size_t>(y) * w + x])
                    for (int k : {-1, 1}) {
                        if (x + k >= 0 && x + k < w) thick[static_cast<size_t>(y) * w + x + k] = 1;
                        if (y + k >= 0 && y + k < h) thick[static_cast<size_t>(y + k) * w + x] = 1;
                    }
        RegionsOf(
            w, h, [&](int i) { return !thick[i]; }, kMinEdgeRegionFill, out);
        RegionsOf(
            w, h, [&](int i) { return thick[i] != 0; }, 0.0, out);
    }
    return out;
}

}  // namespace nq::refinder

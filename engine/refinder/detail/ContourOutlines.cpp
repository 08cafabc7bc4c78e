// Outline proposals from closed edge contours: the borders of the edge map's runs and of the
// regions they enclose, traced pixel by pixel and simplified by Douglas-Peucker.
#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/detail/EvidenceSteps.h"
#include "engine/refinder/detail/EvidenceTuning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace nq::refinder::evidence {
namespace {

using namespace plane;

// The outer border of the 8-connected set where `member` holds that `start` (its first pixel in
// raster order) belongs to, clockwise on screen, by following its boundary pixel by pixel.
template <typename Member>
std::vector<P> TraceBorder(int w, int h, Member member, int start) {
    static constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
    static constexpr int kDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};
    std::vector<P> border;
    const int sx = start % w, sy = start / w;
    int x = sx, y = sy, dir = 0, first = -1;
    const size_t limit = 8 * static_cast<size_t>(w) * h;
    while (border.size() < limit) {
        border.push_back({double(x), double(y)});
        int next = -1;
        for (int k = 0; k < 8; ++k) {
            const int d = (dir + 6 + k) % 8;
            const int nx = x + kDx[d], ny = y + kDy[d];
            if (nx >= 0 && nx < w && ny >= 0 && ny < h && member(ny * w + nx)) {
                next = d;
                break;
            }
        }
        if (next < 0) break;  // a single pixel
        if (x == sx && y == sy) {
            if (first == next) break;
            if (first < 0) first = next;
        }
        x += kDx[next], y += kDy[next], dir = next;
    }
    if (border.size() > 1 && border.back().x == sx && border.back().y == sy) border.pop_back();
    return border;
}

// Douglas-Peucker over pts[a..b] (indices modulo n): the kept vertices after a, up to b.
void Simplify(const std::vector<P>& pts, size_t a, size_t b, double tolerance, std::vector<size_t>& kept) {
    const size_t n = pts.size();
    std::vector<std::pair<size_t, size_t>> stack = {{a, b}};
    std::vector<size_t> found;
    while (!stack.empty()) {
        const auto [i, j] = stack.back();
        stack.pop_back();
        const P pa = pts[i % n], pb = pts[j % n];
        const P d = Sub(pb, pa);
        const double len = Norm(d);
        double worst = -1;
        size_t at = i;
        for (size_t k = i + 1; k < j; ++k) {
            const P q = Sub(pts[k % n], pa);
            const double dist = len > 0 ? std::abs(Cross(d, q)) / len : Norm(q);
            if (dist > worst) worst = dist, at = k;
        }
        if (worst > tolerance) {
            found.push_back(at);
            stack.push_back({i, at});
            stack.push_back({at, j});
        }
    }
    std::sort(found.begin(), found.end());
    kept.insert(kept.end(), found.begin(), found.end());
    kept.push_back(b);
}

// The closed border as a polygon within `share` of its length, when that polygon has four
// vertices and is convex.
bool ContourQuad(const std::vector<P>& border, double share, nq::quad2<double>& out) {
    const size_t n = border.size();
    if (n < 4) return false;
    double length = 0;
    for (size_t k = 0; k < n; ++k) length += Norm(Sub(border[(k + 1) % n], border[k]));
    // Split at the two ends of a longest chord (the point farthest from the farthest from the
    // first): both are corners, which the polygon keeps.
    const auto farthest = [&](size_t from) {
        size_t at = from;
        for (size_t k = 0; k < n; ++k)
            if (Norm(Sub(border[k], border[from])) > Norm(Sub(border[at], border[from]))) at = k;
        return at;
    };
    size_t first = farthest(0), second = farthest(first);
    if (first == second) return false;
    if (first > second) std::swap(first, second);
    std::vector<size_t> kept;
    Simplify(border, first, second, share * length, kept);
    Simplify(border, second, first + n, share * length, kept);
    if (kept.size() != 4) return false;
    std::array<P, 4> q;
    for (int k = 0; k < 4; ++k) q[k] = border[kept[k] % n];
    const nq::quad2<double> quad(q[0], q[1], q[2], q[3]);
    if (!Convex(quad)) return false;
    out = Ordered(q);
    return true;
}

}  // namespace
}  // namespace nq::refinder::evidence

namespace nq::refinder {

std::vector<nq::quad2<double>> ContourOutlines(const GreyImage& grey, double min_share) {
    using namespace evidence;
    using namespace plane;
    std::vector<nq::quad2<double>> out;
    const int w = grey.width, h = grey.height;
    if (w < 8 || h < 8) return out;
    const std::vector<uint8_t> edge = EdgeMap(grey, kContourLow, kContourHigh);
    const double min_area = min_share * w * h;
    // Runs of edge pixels (8-connected) and the regions between them (4-connected, apart from
    // the one around them all at the frame's border): their outer borders.
    std::vector<int32_t> label(edge.size(), -1), stack;
    int32_t next_label = 0;
    for (int start = 0; start < w * h; ++start) {
        if (label[start] >= 0) continue;
        const bool on_edge = edge[start] != 0;
        const int32_t id = next_label++;
        int left = w, right = -1, top = h, bottom = -1;
        bool at_border = false;
        stack.assign(1, start);
        label[start] = id;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            const int x = i % w, y = i / w;
            left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            at_border = at_border || x == 0 || y == 0 || x == w - 1 || y == h - 1;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if ((dx == 0 && dy == 0) || (!on_edge && dx != 0 && dy != 0)) continue;
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
                    const int j = ny * w + nx;
                    if (label[j] < 0 && (edge[j] != 0) == on_edge) label[j] = id, stack.push_back(j);
                }
        }
        if ((!on_edge && at_border) || double(right - left + 1) * (bottom - top + 1) < min_area) continue;
        const std::vector<P> border = TraceBorder(
            w, h, [&](int i) { return label[i] == id; }, start);
        nq::quad2<double> q;
        if (ContourQuad(border, kContourTolerance, q) && std::abs(SignedArea(q)) >= min_area) out.push_back(q);
    }
    std::stable_sort(out.begin(), out.end(), [](const nq::quad2<double>& a, const nq::quad2<double>& b) {
        return std::abs(SignedArea(a)) > std::abs(SignedArea(b));
    });
    return out;
}

}  // namespace nq::refinder

/*
 * Builds quadrangle hypotheses from candidate lines for the top, right, bottom and left side, in
 * that order, and ranks them best first. Process crosses top with left lines and bottom with right
 * lines, and GetQuadSet pairs the two corner sets, since two opposite corners fix all four sides.
 * A hypothesis earns its lines' weights and loses score where edge pixels continue beyond its
 * corners, as measured by Walk. Process then lowers the scores of shapes far from the expected
 * side ratios and sorts again.
 */
#include "engine/refinder/detail/Selector.h"

#include "engine/refinder/detail/Perspective.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace nq::refinder {
namespace {

// Scales a * x + b * y = c to a unit normal, so 3, 4, 10 becomes 0.6, 0.8, 2; the weight is left
// alone.
Line Normalised(Line l) {
    const double n = std::sqrt(l.a * l.a + l.b * l.b);
    l.a /= n;
    l.b /= n;
    l.c /= n;
    return l;
}

// Half away from zero; values beyond the int range (or NaN) cannot name a pixel, so they
// land far outside every image instead of overflowing.
int64_t RoundIndex(double v) {
    constexpr double kFar = 1e12;
    // NaN has to go first: std::clamp passes it through, and casting it to an integer is
    // undefined.
    if (!(v == v)) return std::numeric_limits<int32_t>::min();
    v = std::clamp(v, -kFar, kFar);
    return v > 0 ? static_cast<int64_t>(v + 0.5) : static_cast<int64_t>(v - 0.5);
}

int RoundInt(double v) {
    return static_cast<int>(
        std::clamp<int64_t>(RoundIndex(v), std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
}

bool Usable(const MinImg* image, int half_width, int step, int length) {
    return image && image->data && image->channels == 1 && image->width > 0 && image->height > 0 &&
           (image->type == TYP_UINT8 || image->type == TYP_REAL32) && half_width >= 0 && (step == 1 || step == -1) &&
           length >= 1;
}

float Value(const MinImg* image, int row, int col) {
    const uint8_t* line = GetMinImageLine(image, row, BO_VOID);
    if (image->type == TYP_REAL32) return reinterpret_cast<const float*>(line)[col];
    return line[col];
}

// Walks `along` (columns when !transposed) and takes the strongest value within half_width
// across it; across(position) gives the line's crossing of that column (row).
template <class Across>
float Walk(const MinImg* image, bool transposed, int half_width, int start, int step, int length, Across across) {
    const int64_t extent = transposed ? image->height : image->width;
    const int64_t span = transposed ? image->width : image->height;
    float sum = 0;
    // The start pixel itself is not sampled. Positions before the image is entered are skipped,
    // and leaving it ends the walk: from -3 with step 1 and length 5, columns -2 and -1 are
    // skipped and 0 to 2 are sampled.
    for (int64_t p = int64_t(start) + step; std::abs(p - start) <= length; p += step) {
        if ((step > 0 && p >= extent) || (step < 0 && p < 0)) break;
        if (p < 0 || p >= extent) continue;
        const int64_t q = across(static_cast<double>(p));
        float best = 0;
        for (int64_t r = std::max<int64_t>(q - half_width, 0); r <= std::min<int64_t>(q + half_width, span - 1); ++r)
            best = std::max(best, transposed ? Value(image, int(p), int(r)) : Value(image, int(r), int(p)));
        sum += best;
    }
    // Dividing by the full length makes positions outside the image count as 0: ten columns of 255
    // in a walk of 30 give 85.
    return sum / static_cast<float>(length);
}

// A side's line in the coordinates of its LineData's edge image.
struct SideMap {
    Line line;
    double sx = 0, sy = 0;
    int x0 = 0, y0 = 0;
};

// Substitutes x = x' / sx + x0, and y likewise, into the line's equation, so the result holds in
// edge image pixels: with region.x 100 and sx 2, x 150 falls on column 100. The mapped normal need
// not have unit length.
SideMap MapSide(const Line& line, const LineData& data) {
    SideMap m;
    m.x0 = data.region.x;
    m.y0 = data.region.y;
    m.sx = double(data.image.width) / double(data.region.width);
    m.sy = double(data.image.height) / double(data.region.height);
    const Line n = Normalised(line);
    m.line = {n.a / m.sx, n.b / m.sy, n.c - n.a * m.x0 - n.b * m.y0, n.weight};
    return m;
}

}  // namespace

// Returns -1 for unusable input, while a line that misses the image gives 0. A vertical line (b =
// 0) yields an infinite or NaN row, which RoundIndex sends outside the image.
float SumHorizontalLinePixels(const Line& line, const MinImg* image, int half_width, int start, int step, int length) {
    if (!Usable(image, half_width, step, length)) return -1;
    return Walk(image, false, half_width, start, step, length,
                [&](double x) { return RoundIndex((line.c - line.a * x) / line.b); });
}

float SumVerticalLinePixels(const Line& line, const MinImg* image, int half_width, int start, int step, int length) {
    if (!Usable(image, half_width, step, length)) return -1;
    const Line n = Normalised(line);
    return Walk(image, true, half_width, start, step, length,
                [&](double y) { return RoundIndex((n.c - n.b * y) / n.a); });
}

std::vector<Corner> GetCornerSet(std::vector<Line> lines1, std::vector<Line> lines2) {
    std::vector<Corner> corners;
    corners.reserve(lines1.size() * lines2.size());
    for (size_t i = 0; i < lines1.size(); ++i)
        for (size_t j = 0; j < lines2.size(); ++j)
            corners.push_back(Corner{IntersectLines(lines1[i], lines2[j]), Normalised(lines1[i]), Normalised(lines2[j]),
                                     i, j, (lines1[i].weight + lines2[j].weight) / 2});
    return corners;
}

std::vector<QuadVariant> GetQuadSet(const std::vector<Corner>& top_left, const std::vector<Corner>& bottom_right,
                                    const std::vector<LineData>& line_datas, double reach) {
    if (line_datas.size() < 4) throw std::invalid_argument("Four line datas are needed.");
    const LineData& top = line_datas[0];
    const LineData& right = line_datas[1];
    const LineData& bottom = line_datas[2];
    const LineData& left = line_datas[3];
    std::vector<QuadVariant> variants;
    variants.reserve(top_left.size() * bottom_right.size());
    for (const Corner& a : top_left) {
        for (const Corner& b : bottom_right) {
            const nq::pnt2<double> tr = IntersectLines(a.line1, b.line2);
            const nq::pnt2<double> bl = IntersectLines(b.line1, a.line2);
            const SideMap t = MapSide(a.line1, top), bo = MapSide(b.line1, bottom);
            const SideMap l = MapSide(a.line2, left), r = MapSide(b.line2, right);
            const auto hx = [](const SideMap& m, double x) { return RoundInt((x - m.x0) * m.sx); };
            const auto vy = [](const SideMap& m, double y) { return RoundInt((y - m.y0) * m.sy); };
            // The reach is given in region units and scaled for each side: 15 with sx 2 becomes 30
            // edge image pixels.
            const int lt = RoundInt(t.sx * reach), lb = RoundInt(bo.sx * reach);
            const int ll = RoundInt(l.sy * reach), lr = RoundInt(r.sy * reach);
            // Two walks per side, starting at its corners and heading away from the quadrangle. A
            // true side ends at its corners, so edge pixels found out there speak against the
            // hypothesis.
            const double sums[8] = {
                SumHorizontalLinePixels(t.line, &top.image, 1, hx(t, a.point.x), -1, lt),
                SumHorizontalLinePixels(t.line, &top.image, 1, hx(t, tr.x), +1, lt),
                SumHorizontalLinePixels(bo.line, &bottom.image, 1, hx(bo, bl.x), -1, lb),
                SumHorizontalLinePixels(bo.line, &bottom.image, 1, hx(bo, b.point.x), +1, lb),
                SumVerticalLinePixels(l.line, &left.image, 1, vy(l, a.point.y), -1, ll),
                SumVerticalLinePixels(l.line, &left.image, 1, vy(l, bl.y), +1, ll),
                SumVerticalLinePixels(r.line, &right.image, 1, vy(r, tr.y), -1, lr),
                SumVerticalLinePixels(r.line, &right.image, 1, vy(r, b.point.y), +1, lr),
            };
            double total = 0;
            for (double s : sums) total += s;
            QuadVariant v;
            v.quad = nq::quad2<double>(a.point, tr, b.point, bl);
            // The first term is the mean of the four line weights. 2040 is 8 * 255, so on 8-bit
            // images the deduction is at most 0.25, reached when all eight walks see full-strength
            // edges.
            v.score = (a.weight + b.weight) * 0.5 - 0.25 * total / 2040;
            v.ratio = 1.0;
            v.cosangle = 0;
            variants.push_back(v);
        }
    }
    std::stable_sort(variants.begin(), variants.end());
    return variants;
}

std::vector<QuadVariant> Selector::Process(std::vector<LineData>& line_datas, const nq::size2<int>& size) const {
    if (line_datas.size() < 4) throw std::invalid_argument("Four line datas are needed.");
    const std::vector<Corner> top_left = GetCornerSet(line_datas[0].lines, line_datas[3].lines);
    const std::vector<Corner> bottom_right = GetCornerSet(line_datas[2].lines, line_datas[1].lines);
    std::vector<QuadVariant> variants = GetQuadSet(top_left, bottom_right, line_datas, 15);

    std::vector<double> expected;
    for (const nq::size2<int>& s : settings_.expected_sizes()) expected.push_back(double(s.width) / double(s.height));
    for (QuadVariant& v : variants) {
        const double r = ComputePerspectiveRatio(size, v.quad, settings_.focal_length);
        // Without a predefined orientation the ratio is folded to 1 or more, so 0.63 is compared
        // as about 1.59.
        v.ratio = settings_.predefined_orientation ? r : (r > 1 ? r : 1 / r);
        double d = 1e10;
        for (double e : expected) d = std::min(d, std::abs(e - v.ratio));
        // Beyond the threshold the score shrinks with the distance: a d of 0.2 divides it by 4,
        // 0.5 by 10. A NaN ratio never replaces the initial 1e10, which leaves such a quadrangle
        // with almost no score.
        if (d > settings_.ratio_threshold) v.score = v.score / (20 * d);
    }
    // The scores have changed since GetQuadSet sorted them; equal ones keep their earlier order.
    std::stable_sort(variants.begin(), variants.end());
    return variants;
}

}  // namespace nq::refinder

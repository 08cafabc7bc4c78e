// Line searches with the fast Hough transform: the whole-frame multi-peak search and the
// strip search along one document side.
#include "engine/refinder/detail/LineFinder.h"
#include "engine/refinder/detail/HoughPeaks.h"
#include "engine/refinder/detail/LineFinderAvx2.h"
#include "engine/refinder/detail/OwnedImage.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace nq::refinder {
namespace {

using detail::OwnedImage;
using detail::RoundHalfAway;

// Lines within 45 degrees of horizontal, summed cells, deskewed layout.
constexpr int kAngleRange = FHT_AR_45_135;
// The transform and HoughPoint2Line must get the same range and centring, since a cell maps back
// to the right line only under the layout that produced it.
constexpr int kCentring = FHT_DESKEW;

// A row index for y, or false when y is not a finite number safely inside the int range.
bool RowOf(double y, int& row) {
    // Halving the int range leaves room for rounding. A line with b = 0 divides to infinity or NaN
    // in the callers and is rejected here.
    if (!std::isfinite(y) || y < INT_MIN / 2 || y > INT_MAX / 2) return false;
    row = RoundHalfAway(y);
    return true;
}

// Scaling c together with the normal leaves the line itself unchanged; a and b must not both be
// zero.
void Normalise(Line& l) {
    const double n = std::hypot(l.a, l.b);
    l.a /= n, l.b /= n, l.c /= n;
}

int Transposed(OwnedImage& out, const MinImg* src) {
    if (int s = CloneTransposedMinImagePrototype(out.get(), src); s < 0) return s;
    return TransposeMinImage(out.get(), src);
}

// The Hough image of edges in `hough`, its cells in `cells` (kept by the caller between
// calls, so repeated transforms of one size reuse their pages).
int HoughOf(MinImg& hough, std::vector<uint16_t>& cells, const MinImg* edges) {
    // Only the size of proto is used; the cells live in the caller's vector, so hough stays valid
    // only until that vector is resized or refilled.
    MinImg proto;
    if (int s = CloneFHTMinImagePrototype(&proto, edges, TYP_UINT16, kAngleRange, kCentring, false); s < 0) return s;
    cells.resize(static_cast<size_t>(proto.width) * proto.height);
    if (int s = WrapSolidBufferWithMinImage(&hough, cells.data(), proto.width, proto.height, 1, TYP_UINT16); s < 0)
        return s;
    return FastHoughTransform(&hough, edges, kAngleRange, FHT_OP_SUM, kCentring);
}

// Per-thread cell storage of the Hough images of one search (one per slice).
std::vector<uint16_t>& HoughCells(size_t slice) {
    thread_local std::vector<std::vector<uint16_t>> cells;
    // Growing the outer vector moves the inner ones without moving their cells, so Hough images
    // already wrapped for earlier slices stay valid.
    if (cells.size() <= slice) cells.resize(slice + 1);
    return cells[slice];
}

const uint16_t* CellRow(const MinImg& hough, int y) {
    return reinterpret_cast<const uint16_t*>(hough.data + static_cast<std::ptrdiff_t>(y) * hough.stride);
}

// The largest cell of the image; row_max gets the largest cell of every row.
unsigned MaxCell(const MinImg& hough, std::vector<uint16_t>& row_max) {
    unsigned best = 0;
    row_max.assign(static_cast<size_t>(hough.height), 0);
    [[maybe_unused]] const bool avx2 = simd::useAvx2();
    for (int y = 0; y < hough.height; ++y) {
        const uint16_t* row = CellRow(hough, y);
        uint16_t m = 0;
        int x = 0;
#if defined(QV_SIMD_X86)
        if (avx2 && hough.width >= 16) {
            // The vector code takes the largest multiple of 16 and the scalar loop the rest: a
            // width of 37 splits into 32 and 5.
            x = hough.width & ~15;
            m = lines::RowMaxAvx2(row, x);
        }
#endif
        for (; x < hough.width; ++x) m = std::max(m, row[x]);
        row_max[y] = m;
        best = std::max<unsigned>(best, m);
    }
    return best;
}

// Among equal cells the first in row order wins. An all-zero image still yields the line of cell
// (0, 0), with weight 0.
int StrongestLine(const MinImg* hough, const MinImg* edges, Line& line) {
    if (!hough || !edges) return MIN_BAD_ARGS;
    MinPoint best{0, 0};
    unsigned best_value = 0;
    for (int y = 0; y < hough->height; ++y) {
        const uint16_t* row = CellRow(*hough, y);
        for (int x = 0; x < hough->width; ++x)
            if (row[x] > best_value) best_value = row[x], best = {x, y};
    }
    int seg[4] = {0, 0, 0, 0};
    if (int s = HoughPoint2Line(seg, best, edges, kAngleRange, kCentring, FHT_LINE_IGNORE_BORDERS); s < 0) return s;
    line = LineFromPoints({double(seg[0]), double(seg[1])}, {double(seg[2]), double(seg[3])});
    Normalise(line);
    // Relates the sum to a full-strength edge in every column: 25500 over a width of 200 gives
    // 25500 / 51000 = 0.5.
    line.weight = best_value / (255.0 * edges->width);
    return 0;
}

}  // namespace

// Greedy, so the input order decides. After (50, 50) is taken, (50, 59) is 9 away and dropped,
// while (56, 58) is exactly 10 away and kept.
std::vector<WeightedPoint> detail::SelectPeaks(const std::vector<WeightedPoint>& peaks, size_t count) {
    std::vector<WeightedPoint> selected;
    for (const WeightedPoint& p : peaks) {
        const bool near = std::any_of(selected.begin(), selected.end(), [&p](const WeightedPoint& q) {
            return std::hypot(double(p.x - q.x), double(p.y - q.y)) < kMinPeakDistance;
        });
        if (near) continue;
        selected.push_back(p);
        if (selected.size() >= count) break;
    }
    return selected;
}

// A failed status is not reported; the caller gets a default Line instead.
Line LineFromHoughImage0(const MinImg* hough, const MinImg* edges) {
    Line line;
    if (StrongestLine(hough, edges, line) < 0) return Line{};
    return line;
}

// Zeroes a band of about three rows around the line, one column at a time, writing into the pixels
// img points to.
void LineFinder::EraseLine(const MinImg* img, const Line& line) const {
    const int bits = GetMinImageBitsPerPixel(img);
    if (bits < 0)
        throw std::runtime_error(
            std::string("Call of [bits_per_pixel] from [void nq::refinder::LineFinder::EraseLine("
                        "const MinImg *, const nq::refinder::Line &) const:29] failed with error ") +
            MinStatusName(bits));
    const size_t pixel = static_cast<size_t>(bits / 8);
    for (int x = 0; x < img->width; ++x) {
        const double y = (line.c - x * line.a) / line.b;
        int lo = 0, hi = 0;
        if (!RowOf(y - 1, lo) || !RowOf(y + 1, hi)) continue;
        // Clipping may leave nothing: a line at y = -5 gives lo = 0 and hi = -4, so the column is
        // skipped.
        lo = std::max(0, lo), hi = std::min(img->height - 1, hi);
        for (int r = lo; r <= hi; ++r) std::memset(GetMinImageLine(img, r) + x * pixel, 0, pixel);
    }
}

// Finds one line per transform and erases it before the next, working on a copy so that edges
// stays intact. A count of 0 or less returns no lines.
int LineFinder::ComputeHoughLines(std::vector<Line>& lines, const MinImg* edges, int count) const {
    OwnedImage work;
    if (int s = CloneMinImagePrototype(work.get(), edges); s < 0) return s;
    if (int s = CopyMinImage(work.get(), edges); s < 0) return s;
    lines.clear();
    for (int i = 0; i < count; ++i) {
        // Without this the same strongest line would win every round.
        if (i > 0) EraseLine(work.get(), lines.back());
        MinImg hough;
        if (int s = HoughOf(hough, HoughCells(0), work.get()); s < 0) return s;
        Line line;
        if (int s = StrongestLine(&hough, work.get(), line); s < 0) return s;
        Normalise(line);
        lines.push_back(line);
    }
    return 0;
}

// Transforms vertical slices separately and takes several peaks from each, so a line needs to
// stand out only within its slice. Results are appended to lines and segments, grouped by slice
// and not sorted overall.
int LineFinder::ComputeHoughLinesF(std::vector<Line>& lines, std::vector<nq::segm2<int>>& segments, const MinImg* edges,
                                   size_t count, int parts) const {
    if (!edges || parts < 1) return MIN_BAD_ARGS;
    const int w = edges->width, h = edges->height;
    // Rounds up so the slices cover the full width: 100 columns in 3 parts give a step of 34 and
    // slices of 34, 34 and 32.
    const int step = RoundHalfAway(double(w) / parts + 0.5);
    struct Slice {
        MinImg view;
        MinImg hough;
        std::vector<uint16_t> row_max;
        int x0 = 0;
        bool used = false;
    };
    std::vector<Slice> slices(static_cast<size_t>(parts));
    double gmax = 0;
    for (int k = 0, x0 = 0; k < parts; ++k) {
        const int x1 = std::min(x0 + step, w);
        Slice& slice = slices[k];
        slice.x0 = x0;
        if (x1 > x0) {  // a frame too narrow for its slices leaves the last ones empty
            if (int s = GetMinImageRegion(&slice.view, edges, x0, 0, x1 - x0, h); s < 0) return s;
            if (int s = HoughOf(slice.hough, HoughCells(static_cast<size_t>(k)), &slice.view); s < 0) return s;
            gmax = std::max(gmax, double(MaxCell(slice.hough, slice.row_max)));
            slice.used = true;
        }
        x0 = x1;
    }
    // One threshold serves all slices, so every transform must be finished first. With a largest
    // cell of 5000, cells below 1000 are ignored, and a faint slice may give no line.
    const int threshold = static_cast<int>(gmax) / 5;

    std::vector<WeightedPoint> peaks, selected;
    [[maybe_unused]] const bool avx2 = simd::useAvx2();
    for (Slice& slice : slices) {
        if (!slice.used) continue;
        const MinImg& hi = slice.hough;
        peaks.clear();
        peaks.reserve(1024);
        // The outer rows and columns are left out because a peak is compared with all eight
        // neighbours.
        for (int y = 1; y + 1 < hi.height; ++y) {
            if (slice.row_max[y] < threshold) continue;  // no cell of the row can be a peak
            const uint16_t* up = CellRow(hi, y - 1);
            const uint16_t* mid = CellRow(hi, y);
            const uint16_t* down = CellRow(hi, y + 1);
            int x = 1;
#if defined(QV_SIMD_X86)
            if (avx2) x = lines::RowPeaksAvx2(peaks, up, mid, down, hi.width, threshold, y);
#endif
            for (; x + 1 < hi.width; ++x) {
                const uint16_t v = mid[x];
                // Strict against the cells above and to the left, so two equal cells side by side
                // give one peak. Equal diagonal cells may both pass, but SelectPeaks then drops
                // the second as too near.
                if (v < threshold || v <= up[x] || v <= mid[x - 1]) continue;
                if (v < up[x - 1] || v < up[x + 1] || v < mid[x + 1] || v < down[x - 1] || v < down[x] ||
                    v < down[x + 1])
                    continue;
                peaks.push_back({x, y, v});
            }
        }
        // SelectPeaks relies on strongest-first order; the stable sort keeps equal peaks in scan
        // order.
        std::stable_sort(peaks.begin(), peaks.end(),
                         [](const WeightedPoint& a, const WeightedPoint& b) { return b < a; });
        selected = detail::SelectPeaks(peaks, count);
        for (const WeightedPoint& p : selected) {
            int seg[4] = {0, 0, 0, 0};
            if (int s = HoughPoint2Line(seg, {p.x, p.y}, &slice.view, kAngleRange, kCentring, FHT_LINE_IGNORE_BORDERS);
                s < 0)
                return s;
            Line line = LineFromPoints({double(seg[0]), double(seg[1])}, {double(seg[2]), double(seg[3])});
            // Moves the line from slice to frame columns: with a = 0.6, c = 50 and x0 = 34, c
            // becomes 70.4.
            line.c += line.a * slice.x0;
            // This is the raw cell sum, not the 0-to-1 share that StrongestLine stores, so weights
            // of the two searches are not comparable.
            line.weight = p.weight;
            lines.push_back(line);
            segments.push_back({{seg[0] + slice.x0, seg[1]}, {seg[2] + slice.x0, seg[3]}});
        }
    }
    return 0;
}

int LineFinder::FindLines(const MinImg* image, std::vector<Line>& lines, std::vector<std::vector<uint8_t>>& line_scores,
                          bool vertical, int parts) const {
    if (!image) return MIN_BAD_ARGS;
    OwnedImage transposed;
    const MinImg* oriented = image;
    // The transform covers only lines within 45 degrees of horizontal, so steep lines are searched
    // in the transposed image.
    if (vertical) {
        if (int s = Transposed(transposed, image); s < 0) return s;
        oriented = transposed.get();
    }
    const int w = oriented->width, h = oriented->height;
    OwnedImage edges;
    if (int s = CloneDimensionedMinImagePrototype(edges.get(), oriented, 1); s < 0) return s;
    int count = settings.lines_count;
    if (int s = EdgeFilterImage(edges.get(), oriented, count); s < 0) return s;
    // A negative count cannot be honoured: it searches like 0, which takes one peak per slice.
    const size_t wanted = static_cast<size_t>(std::max(count, 0));
    std::vector<nq::segm2<int>> segments;
    // Chosen after any transposition: frames at least as wide as high get three slices, others
    // one.
    if (parts <= 0) parts = w >= h ? 3 : 1;
    if (int s = ComputeHoughLinesF(lines, segments, edges.get(), wanted, parts); s < 0) return s;
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.weight > b.weight; });

    // One edge value per column along each line, 0 where the line leaves the image. For a vertical
    // search the index is the row of the original image.
    line_scores.assign(lines.size(), std::vector<uint8_t>(static_cast<size_t>(w), 0));
    const MinImg& e = edges.img;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& l = lines[i];
        uint8_t* score = line_scores[i].data();
        for (int x = 0; x < w; ++x) {
            int row = 0;
            if (RowOf((l.c - l.a * x) / l.b, row) && row >= 0 && row < h)
                score[x] = e.data[static_cast<std::ptrdiff_t>(row) * e.stride + x];
        }
    }
    // Swapping the normal undoes the transposition and leaves c as it is. It has to follow the
    // scoring, which reads the transposed edges.
    if (vertical)
        for (Line& l : lines) std::swap(l.a, l.b);
    return 0;
}

int LineFinder::FindLines(const MinImg* image, std::vector<Line>& lines, MinImg* edges, bool vertical) const {
    if (!image || !edges) return MIN_BAD_ARGS;
    OwnedImage transposed;
    const MinImg* oriented = image;
    if (vertical) {
        if (int s = Transposed(transposed, image); s < 0) return s;
        oriented = transposed.get();
    }
    const int w = oriented->width, h = oriented->height;
    const int m = std::min(w, h);
    // The strip is squeezed along its length so that the searched middle square leaves
    // side_gap of the length out at each end; a gap of 0.5 or more leaves no width.
    const double length = m / (1.0 - 2.0 * side_gap);
    if (!(length > 0) || !std::isfinite(length)) return MIN_BAD_ARGS;
    // Never stretches the strip, and limits the value before rounding so a huge length cannot
    // overflow. For 1000 x 100 and a gap of 0.25 the length is 200, and the square spans columns
    // 50 to 150.
    const int nw = std::min(w, RoundHalfAway(std::min(length, double(w) + 1)));
    OwnedImage scaled;
    if (int s = CloneResizedMinImagePrototype(scaled.get(), oriented, nw, m); s < 0) return s;
    if (int s = ScaleImage(scaled.get(), oriented, QO_PIXEL); s < 0) return s;
    OwnedImage strip_edges;
    if (int s = CloneDimensionedMinImagePrototype(strip_edges.get(), scaled.get(), 1); s < 0) return s;
    int count = settings.lines_count;
    if (int s = EdgeFilterImage(strip_edges.get(), scaled.get(), count); s < 0) return s;

    const int off = (nw - m) / 2;
    MinImg square;
    if (int s = GetMinImageRegion(&square, strip_edges.get(), off, 0, m, m); s < 0) return s;
    if (int s = ComputeHoughLines(lines, &square, count); s < 0) return s;
    const double sx = double(w) / nw, sy = double(h) / m;
    for (Line& l : lines) {
        // The offset is in squeezed pixels, so it is added before a is rescaled. With off = 50, sx
        // = 5, a = 0.1 and c = 20, the line gets c = 25 and a = 0.02.
        l.c += l.a * off;
        l.a /= sx;
        l.b /= sy;
        // sx and sy belong to the transposed axes, so the swap comes after the division.
        if (vertical) std::swap(l.a, l.b);
    }
    // The edge image is handed back in the orientation of the input, still at the squeezed scale.
    if (vertical) {
        if (int s = CloneTransposedMinImagePrototype(edges, strip_edges.get()); s < 0) return s;
        return TransposeMinImage(edges, strip_edges.get());
    }
    if (int s = CloneMinImagePrototype(edges, strip_edges.get()); s < 0) return s;
    return CopyMinImage(edges, strip_edges.get());
}

// A null image or a bad region throws, while later failures come back as a status. data is
// untouched until the search has succeeded, and its region is not set here.
int FindLinesInRect(const MinImg* image, nq::rect2<int> region, const LineFinderSettings& settings, LineData& data,
                    bool vertical, double side_gap) {
    MinImg view;
    if (!image || GetMinImageRegion(&view, image, region.x, region.y, region.width, region.height) < 0)
        throw std::invalid_argument("Bad image region.");
    const LineFinder finder{settings, side_gap};
    std::vector<Line> lines;
    OwnedImage edges;
    if (int s = finder.FindLines(&view, lines, edges.get(), vertical); s != 0) return s;
    for (Line& l : lines) {
        // Undoing the squeeze left the normals without unit length.
        Normalise(l);
        // Shifts from region to full-image pixels: a point (x, y) of the view lies at (x +
        // region.x, y + region.y).
        l.c += l.a * region.x + l.b * region.y;
        Normalise(l);
    }
    // Must precede the assignment of lines, because attaching an image clears them.
    if (int s = data.AttachImage(edges.get()); s < 0) return s;
    data.lines = std::move(lines);
    return 0;
}

}  // namespace nq::refinder

#include "engine/trellid/detail/OutlineBoundary.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "platform/minimg/MinImg.h"

namespace nq::trellid {
namespace {
// Named apart: the library's sources are compiled as one unit.
namespace boundary {

constexpr int kSideSamples = 32;
constexpr int kRunOnSamples = 12;
// A clear step, as the finder counts one: a low-contrast card on light paper, lit unevenly, steps by
// 5 grey levels or more along some of its sides.
constexpr double kClearStep = 5.0;
// Sides must step over two thirds of their middle (a tenth at each corner left out: rounded corners).
constexpr double kEdgeShare = 2.0 / 3;
// The extension beyond a corner, in shares of the side extended: an outline's corner lies within
// a few per cent of the card's; a printed band reaches a sixth to a third of the card's height.
constexpr double kRunOnFrom = 0.05, kRunOnTo = 0.15;
constexpr double kRunOnShare = 0.7;
// An edge running on: 8 grey levels, or a quarter of the side's own median step.
constexpr double kRunOnStep = 8.0;
// A stripe along the card's edge lies within this share of the sides beside it.
constexpr double kStripeTo = 0.1;
// A card's band or a block of it left out of an outline: up to this share of the sides beside it.
constexpr double kLargerTo = 0.4;
// Long over short side of a card-shaped outline as seen (1.586 turned up to 30 degrees).
constexpr double kCardAspect[2] = {1.25, 2.1};
// The card's rounded corners end its sides' edges short of the band's far line.
constexpr double kLargerRunOn = 0.5;
// The card's own edge against the outside: a band's steps by a quarter of what the paper's do
// (30 against 105 to 125 grey levels), desk texture by a tenth.
constexpr double kLargerEdgeStep = 0.2;

struct Vec {
    double x = 0, y = 0;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(double s, Vec a) { return {s * a.x, s * a.y}; }
double Length(Vec a) { return std::hypot(a.x, a.y); }

// The mean of the 3 x 3 pixels around a point, per channel (up to three); false when they are
// not all inside the frame: what lies beyond the frame cannot show the card's edge.
bool BoxMean(const MinImg& image, Vec p, std::array<int, 3>& mean) {
    const int cx = static_cast<int>(std::lround(p.x)), cy = static_cast<int>(std::lround(p.y));
    if (!(cx >= 1 && cy >= 1 && cx + 1 < image.width && cy + 1 < image.height)) return false;
    const int channels = std::min(image.channels, 3);
    mean = {0, 0, 0};
    for (int y = cy - 1; y <= cy + 1; ++y) {
        const std::uint8_t* row = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
        for (int x = cx - 1; x <= cx + 1; ++x)
            for (int c = 0; c < channels; ++c) mean[c] += row[x * image.channels + c];
    }
    return true;
}

constexpr int kOutside = -1, kClipped = -2;

// The largest step over the channels between the two points (9 times the grey levels); kOutside
// when either is outside the frame, kClipped when glare clips both to white (noise keeps clipped
// pixels a little under 255) (nothing can be seen
// there, the card's edge or its absence).
int StepAcross(const MinImg& image, Vec inside, Vec outside) {
    std::array<int, 3> a{}, b{};
    if (!BoxMean(image, inside, a) || !BoxMean(image, outside, b)) return kOutside;
    int step = 0, darkest = 255 * 9;
    for (int c = 0; c < std::min(image.channels, 3); ++c) {
        step = std::max(step, std::abs(a[c] - b[c]));
        darkest = std::min({darkest, a[c], b[c]});
    }
    return darkest >= 9 * 250 ? kClipped : step;
}

struct SideFrame {
    std::array<Vec, 4> p;
    std::array<Vec, 4> normal;  // outward, of side k (corner k to k + 1)
    std::array<double, 4> length;
    double offset = 0;  // how far inside and outside a side its samples lie
};

SideFrame Geometry(const nq::quad2<double>& outline) {
    SideFrame f;
    Vec centre;
    for (int k = 0; k < 4; ++k) {
        f.p[k] = {outline[k].x, outline[k].y};
        centre = centre + 0.25 * f.p[k];
    }
    double mean_length = 0;
    for (int k = 0; k < 4; ++k) {
        const Vec a = f.p[k], b = f.p[(k + 1) % 4], d = b - a;
        f.length[k] = Length(d);
        mean_length += 0.25 * f.length[k];
        Vec n{d.y, -d.x};
        const double l = std::max(f.length[k], 1e-9);
        n = (1.0 / l) * n;
        const Vec mid = 0.5 * (a + b);
        const Vec out = mid - centre;
        if (n.x * out.x + n.y * out.y < 0) n = -1.0 * n;
        f.normal[k] = n;
    }
    // Past a blurred edge's ramp, within the card's margin.
    f.offset = std::clamp(0.025 * mean_length, 2.0, 16.0);
    return f;
}

// Steps across side k at evenly spread points of its middle; -1 where a point's samples leave the frame.
std::array<int, kSideSamples> SideSteps(const MinImg& image, const SideFrame& f, int k) {
    std::array<int, kSideSamples> steps{};
    const Vec a = f.p[k], d = f.p[(k + 1) % 4] - a, n = f.offset * f.normal[k];
    for (int i = 0; i < kSideSamples; ++i) {
        const double t = 0.1 + 0.8 * (i + 0.5) / kSideSamples;
        const Vec q = a + t * d;
        steps[i] = StepAcross(image, q - n, q + n);
    }
    return steps;
}

// The share of the samples stepping by `threshold` (9 times grey levels) at least, of those not
// clipped; none when glare clips half of them.
double ShareAtLeast(const std::array<int, kSideSamples>& steps, double threshold) {
    int clear = 0, clipped = 0;
    for (const int s : steps) {
        clear += s >= threshold ? 1 : 0;
        clipped += s == kClipped ? 1 : 0;
    }
    if (2 * clipped > kSideSamples) return 0;
    return double(clear) / (kSideSamples - clipped);
}

double ClearShare(const std::array<int, kSideSamples>& steps) { return ShareAtLeast(steps, 9 * kClearStep); }

int MedianStep(std::array<int, kSideSamples> steps) {
    std::nth_element(steps.begin(), steps.begin() + kSideSamples / 2, steps.end());
    return std::max(0, steps[kSideSamples / 2]);
}

// The share of the extension of side `side` beyond its corner `corner` (one of its two ends)
// where its edge goes on: stepping by a quarter of its own median step, or kRunOnStep, whichever is
// more. Along the side's own line: searched across it, the extension finds desk texture, plank
// seams and sheets' edges beside true corners.
double RunOnShare(const MinImg& image, const SideFrame& f, int side, int corner, int median_step) {
    const int other = corner == side ? (side + 1) % 4 : side;
    const Vec from = f.p[other], to = f.p[corner];
    const Vec u = (1.0 / std::max(f.length[side], 1e-9)) * (to - from);
    const Vec n = f.offset * f.normal[side];
    const int threshold = std::max(static_cast<int>(9 * kRunOnStep), median_step / 4);
    int on = 0;
    for (int i = 0; i < kRunOnSamples; ++i) {
        const double s = kRunOnFrom + (kRunOnTo - kRunOnFrom) * (i + 0.5) / kRunOnSamples;
        const Vec q = to + (s * f.length[side]) * u;
        on += StepAcross(image, q - n, q + n) >= threshold ? 1 : 0;
    }
    return double(on) / kRunOnSamples;
}

// Whether side k is the inner side of a thin stripe along the card's edge (a footer stripe, a
// band too narrow for the run-on extensions): farther out, within kStripeTo of the sides beside it,
// a parallel line steps clearly over two thirds of its middle, and both sides beside it run on up
// to it. The outline sharing the other three sides and ending at that line is the card's.
bool InsideAStripe(const MinImg& image, const SideFrame& f, int k) {
    const int before = (k + 3) % 4, after = (k + 1) % 4;
    const double across = std::max(2.0, f.offset / 3), reach = kStripeTo * std::min(f.length[before], f.length[after]);
    const Vec n = f.normal[k];
    const Vec ub = (1.0 / std::max(f.length[before], 1e-9)) * (f.p[k] - f.p[before]);
    const Vec ua = (1.0 / std::max(f.length[after], 1e-9)) * (f.p[after] - f.p[(after + 1) % 4]);
    // The share of a parallel line `d` outside side k that steps clearly across it.
    const auto clear_at = [&](double d) {
        int clear = 0, counted = 0;
        const Vec a = f.p[k] + d * n, e = f.p[after] + d * n;
        for (int i = 0; i < kSideSamples; ++i) {
            const Vec q = a + (0.1 + 0.8 * (i + 0.5) / kSideSamples) * (e - a);
            const int s = StepAcross(image, q - across * n, q + across * n);
            if (s == kClipped) continue;
            ++counted;
            clear += s >= 9 * kClearStep;
        }
        return counted == 0 ? 0.0 : double(clear) / counted;
    };
    for (double d = 1.5 * f.offset; d <= reach; d += across / 2) {
        // An edge there with a plain outside beyond it (wood's grain or a cloth's weave steps everywhere).
        if (clear_at(d) < kEdgeShare || clear_at(d + 3 * across) > 1 - kEdgeShare) continue;
        // The sides beside it along the stripe: their own lines, from the corners out to d.
        // ... and end there: beyond it they step no more (the card's corner, not wood's grain).
        int on = 0, total = 0, beyond = 0;
        for (const auto& [corner, u, side] : {std::tuple{f.p[k], ub, before}, std::tuple{f.p[after], ua, after}})
            for (int i = 0; i < kRunOnSamples / 2; ++i) {
                const double s = across + (d - 2 * across) * (i + 0.5) / (kRunOnSamples / 2);
                const Vec m = f.offset * f.normal[side];
                const Vec q = corner + s * u, r = corner + (d + across * (1 + 2.0 * i / (kRunOnSamples / 2))) * u;
                ++total;
                on += StepAcross(image, q - m, q + m) >= 9 * kRunOnStep;
                beyond += StepAcross(image, r - m, r + m) >= 9 * kRunOnStep;
            }
        if (on >= kRunOnShare * total && beyond <= (1 - kRunOnShare) * total) return true;
    }
    return false;
}

// Whether side k is a printed line inside a larger card (a name band's edge, a photo block's): the
// outline that shares its other three sides and ends at a parallel line farther out, within
// kLargerTo of the sides beside it, is card-shaped and steps clearly on all four sides, and the
// sides beside side k run on up to that line and end there.
bool InsideALargerCard(const MinImg& image, const SideFrame& f, int k, const std::array<int, 4>& median_steps) {
    const int before = (k + 3) % 4, after = (k + 1) % 4;
    const double across = std::max(2.0, f.offset / 3);
    const double adjacent = std::min(f.length[before], f.length[after]);
    const Vec n = f.normal[k];
    const Vec ub = (1.0 / std::max(f.length[before], 1e-9)) * (f.p[k] - f.p[before]);
    const Vec ua = (1.0 / std::max(f.length[after], 1e-9)) * (f.p[after] - f.p[(after + 1) % 4]);
    for (double d = kStripeTo * adjacent; d <= kLargerTo * adjacent; d += across) {
        // The larger outline: corners k and k + 1 moved along the sides beside to distance d.
        nq::quad2<double> larger;
        for (int i = 0; i < 4; ++i) larger[i] = {f.p[i].x, f.p[i].y};
        const Vec nk = f.p[k] + (d / std::max(1e-9, ub.x * n.x + ub.y * n.y)) * ub;
        const Vec na = f.p[after] + (d / std::max(1e-9, ua.x * n.x + ua.y * n.y)) * ua;
        larger[k] = {nk.x, nk.y};
        larger[after] = {na.x, na.y};
        const SideFrame g = Geometry(larger);
        const double es =
            ShareAtLeast(SideSteps(image, g, k), std::max(9 * kClearStep, kLargerEdgeStep * median_steps[(k + 2) % 4]));
        if (es < kEdgeShare) continue;
        const double side_k = 0.5 * (g.length[k] + g.length[(k + 2) % 4]);
        const double side_b = 0.5 * (g.length[before] + g.length[after]);
        const double aspect = std::max(side_k, side_b) / std::max(1e-9, std::min(side_k, side_b));
        if (aspect < kCardAspect[0] || aspect > kCardAspect[1]) continue;
        int on = 0, total = 0, beyond = 0;
        for (const auto& [corner, u, side] : {std::tuple{f.p[k], ub, before}, std::tuple{f.p[after], ua, after}}) {
            const double reach = d / std::max(1e-9, u.x * n.x + u.y * n.y);
            for (int i = 0; i < kRunOnSamples; ++i) {
                const double s = across + (reach - 2 * across) * (i + 0.5) / kRunOnSamples;
                const Vec m = f.offset * f.normal[side];
                const Vec q = corner + s * u, r = corner + (reach + across * (1 + 2.0 * i / kRunOnSamples)) * u;
                const int step = StepAcross(image, q - m, q + m);
                if (step == kClipped) continue;
                ++total;
                on += step >= std::max(9 * kRunOnStep, median_steps[side] / 4.0);
                beyond += StepAcross(image, r - m, r + m) >= 9 * kRunOnStep;
            }
        }
        if (total < kRunOnSamples || on < kLargerRunOn * total || beyond > (1 - kRunOnShare) * total) continue;
        bool bounds = true;
        for (int s = 0; s < 4 && bounds; ++s) bounds = ClearShare(SideSteps(image, g, s)) >= kEdgeShare;
        if (bounds) return true;
    }
    return false;
}

// Whether the card's corner lies a little farther along side k than the outline's corner `corner`
// (one of its two ends) does, the outline's corner short of where the sides' edges meet (a side
// drawn across the card to a point inside its edge): from one to two offsets past the corner the
// side's edge goes on against its own outside, the inside differing from that outside, and from two
// to three offsets past it nothing steps across (an edge running on farther, or a line crossing by
// the corner, is something beside the card). Past a true corner nothing steps; clutter beside the
// card steps on. A step counts from 8 grey levels, or twice the outside's own texture.
bool RunsPastCorner(const MinImg& image, const SideFrame& f, int k, int corner) {
    const int other = corner == k ? (k + 1) % 4 : k;
    const Vec u = (1.0 / std::max(f.length[k], 1e-9)) * (f.p[corner] - f.p[other]);
    const Vec n = f.offset * f.normal[k];
    // The outside's texture: steps between points one and three offsets out along the side.
    std::array<int, kSideSamples / 2> texture{};
    const Vec a = f.p[k], d = f.p[(k + 1) % 4] - a;
    for (int i = 0; i < kSideSamples / 2; ++i) {
        const Vec q = a + (0.1 + 0.8 * (i + 0.5) / (kSideSamples / 2)) * d;
        texture[i] = std::max(0, StepAcross(image, q + n, q + 3.0 * n));
    }
    std::nth_element(texture.begin(), texture.begin() + kSideSamples / 4, texture.end());
    const int threshold = std::max(static_cast<int>(9 * kRunOnStep), 2 * texture[kSideSamples / 4]);
    // The side's own outside, two offsets in from the corner.
    const Vec reference = f.p[corner] - (2 * f.offset) * u + n;
    // Windows of one offset each, from one offset past the corner: on in the first, off in the next.
    constexpr int kWindow = kRunOnSamples / 2, kWindows = 2;
    for (int w = 0; w < kWindows; ++w) {
        int on = 0;
        for (int i = 0; i < kWindow; ++i) {
            const Vec q = f.p[corner] + (f.offset * (1 + w + (i + 0.5) / kWindow)) * u;
            const int step = StepAcross(image, q - n, q + n);
            const int outside = StepAcross(image, q + n, reference), inside = StepAcross(image, q - n, reference);
            if (step < 0 || outside < 0 || inside < 0) return false;
            // Beyond, anything stepping across (a line crossing by the corner) counts: not ended.
            on += step >= threshold && (w > 0 || (outside < threshold && inside >= threshold)) ? 1 : 0;
        }
        if (on < kRunOnShare * kWindow) return w > 0 && on <= (1 - kRunOnShare) * kWindow;
    }
    return false;
}

OutlineSideReport Measure(const MinImg& image, const SideFrame& f, int k,
                          const std::array<std::array<int, kSideSamples>, 4>& steps) {
    OutlineSideReport r;
    r.edge = ClearShare(steps[k]);
    const int before = (k + 3) % 4, after = (k + 1) % 4;
    // The side before ends at corner k, the side after starts at corner k + 1.
    r.run_on = std::min(RunOnShare(image, f, before, k, MedianStep(steps[before])),
                        RunOnShare(image, f, after, after, MedianStep(steps[after])));
    return r;
}

}  // namespace boundary
}  // namespace

using namespace boundary;

OutlineSideReport MeasureOutlineSide(const MinImg& image, const nq::quad2<double>& outline, int k) {
    const SideFrame f = Geometry(outline);
    std::array<std::array<int, kSideSamples>, 4> steps;
    for (int s = 0; s < 4; ++s) steps[s] = SideSteps(image, f, s);
    return Measure(image, f, k, steps);
}

bool OutlineBoundsADocument(const MinImg& image, const nq::quad2<double>& outline) {
    if (image.type != TYP_UINT8 || image.channels < 1 || image.data == nullptr) return false;
    const SideFrame f = Geometry(outline);
    std::array<std::array<int, kSideSamples>, 4> steps;
    for (int s = 0; s < 4; ++s) {
        steps[s] = SideSteps(image, f, s);
        if (ClearShare(steps[s]) < kEdgeShare) return false;
    }
    std::array<int, 4> medians;
    for (int s = 0; s < 4; ++s) medians[s] = MedianStep(steps[s]);
    for (int k = 0; k < 4; ++k)
        if (RunsPastCorner(image, f, k, k) || RunsPastCorner(image, f, k, (k + 1) % 4)) return false;
    for (int k = 0; k < 4; ++k)
        if (Measure(image, f, k, steps).run_on >= kRunOnShare || InsideAStripe(image, f, k) ||
            InsideALargerCard(image, f, k, medians))
            return false;
    return true;
}

}  // namespace nq::trellid

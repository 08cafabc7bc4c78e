// Sides fitted to the edges they lie on: both polarities at once, an outline grown or shrunk,
// and a board's rim around its sheet.
#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/detail/EvidenceSteps.h"
#include "engine/refinder/detail/EvidenceTuning.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <utility>
#include <vector>

namespace nq::refinder::evidence {

using namespace plane;

int FitBothSides(const GreyImage& grey, const nq::quad2<double>& q, double reach, nq::quad2<double> (&fitted)[2]) {
    const double orientation = SignedArea(q);
    constexpr int kSamples = 48;
    FitLine lines[2][4];
    bool alive[2] = {true, true};
    const size_t across_size = static_cast<size_t>(std::max(0.0, 4 * reach + 5)) + 1;
    std::vector<double> across(across_size);
    std::vector<char> across_in(across_size);
    // The grey across the side every half pixel from reach + 1 outside to reach + 1 inside; the
    // step at s compares the samples one pixel either side of it.
    std::vector<double> ts;
    for (double t = -reach - 1; t <= reach + 1 && ts.size() < across_size; t += 0.5) ts.push_back(t);
    const int m = static_cast<int>(ts.size());
    std::vector<P> pts[2];
    for (int k = 0; k < 4; ++k) {
        const P a = q[k], b = q[(k + 1) % 4];
        if (!(Norm(Sub(b, a)) > 1)) return 0;
        const P n = InwardNormal(a, b, orientation);
        pts[0].clear();
        pts[1].clear();
        int outside = 0;
        for (int i = 0; i < kSamples; ++i) {
            const P c = Add(a, Mul(Sub(b, a), 0.08 + 0.84 * i / (kSamples - 1)));
            double best[2] = {kStep, kStep};
            P at[2];
            bool found[2] = {false, false}, seen = false;
            SampleAcross(grey, c, n, ts.data(), m, across.data(), across_in.data());
            int j = 0;
            for (double s = -reach; s <= reach; s += 0.5, ++j) {
                if (j + 4 >= m || !across_in[j + 4] || !across_in[j]) continue;
                seen = true;
                const double d = across[j + 4] - across[j];
                if (d > best[0]) best[0] = d, at[0] = Add(c, Mul(n, s)), found[0] = true;
                if (-d > best[1]) best[1] = -d, at[1] = Add(c, Mul(n, s)), found[1] = true;
            }
            for (int p = 0; p < 2; ++p)
                if (found[p]) pts[p].push_back(at[p]);
            if (!seen) ++outside;
        }
        for (int p = 0; p < 2; ++p) {
            if (!alive[p]) continue;
            if (outside * 2 >= kSamples) {
                // A side beyond the frame's border keeps its place.
                lines[p][k].n = n;
                lines[p][k].c = n.x * a.x + n.y * a.y;
                continue;
            }
            if (pts[p].size() * 10 < kSamples * 4) {
                alive[p] = false;
                continue;
            }
            // Fitted three times, each time to the points near the last fit.
            std::vector<P> use = pts[p];
            FitLine line;
            for (int round = 0; round < 3 && alive[p]; ++round) {
                line = Fit(use);
                std::vector<P> keep;
                for (const P& pt : pts[p])
                    if (std::abs(line.n.x * pt.x + line.n.y * pt.y - line.c) <= 1.5) keep.push_back(pt);
                if (keep.size() * 10 < kSamples * 3) alive[p] = false;
                use = std::move(keep);
            }
            lines[p][k] = line;
        }
        if (!alive[0] && !alive[1]) return 0;
    }
    int result = 0;
    for (int p = 0; p < 2; ++p) {
        if (!alive[p]) continue;
        nq::quad2<double> f;
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k) ok = Intersect(lines[p][(k + 3) % 4], lines[p][k], f[k]);
        if (!ok || !Convex(f) || (SignedArea(f) > 0) != (orientation > 0)) continue;
        for (int k = 0; k < 4 && ok; ++k) ok = Norm(Sub(f[k], q[k])) <= 3 * reach;
        if (!ok) continue;
        fitted[p] = f;
        result |= 1 << p;
    }
    return result;
}

bool Grow(nq::quad2<double>& quad, double d) {
    const double orientation = SignedArea(quad);
    FitLine lines[4];
    for (int k = 0; k < 4; ++k) {
        const P a = quad[k], b = quad[(k + 1) % 4];
        if (!(Norm(Sub(b, a)) > 1)) return false;
        lines[k].n = InwardNormal(a, b, orientation);
        lines[k].c = lines[k].n.x * a.x + lines[k].n.y * a.y - d;
    }
    nq::quad2<double> grown;
    for (int k = 0; k < 4; ++k)
        if (!Intersect(lines[(k + 3) % 4], lines[k], grown[k])) return false;
    if (!Convex(grown) || (SignedArea(grown) > 0) != (orientation > 0)) return false;
    quad = grown;
    return true;
}

namespace {

// The line of the strongest step brighter inwards (polarity 1) or darker (-1) between `from` and
// `to` pixels inside the side from a to b (inward normal n), fitted as FitBothSides fits a side;
// false when too few samples step there or too few lie on one line.
bool FitEdgeWithin(const GreyImage& grey, P a, P b, P n, double from, double to, int polarity, FitLine& line) {
    constexpr int kSamples = 48;
    std::vector<P> pts;
    for (int i = 0; i < kSamples; ++i) {
        const P c = Add(a, Mul(Sub(b, a), 0.08 + 0.84 * i / (kSamples - 1)));
        // The step one pixel either side of every half pixel from `from` to `to`, and half a pixel
        // beyond: an edge is where the step peaks (the tail of the outline's own edge falls off).
        std::array<double, 64> steps{};
        std::array<char, 64> seen{};
        int m = 0;
        for (double t = from - 0.5; t <= to + 0.5 && m < 64; t += 0.5, ++m) {
            const P p0 = Add(c, Mul(n, t - 1)), p1 = Add(c, Mul(n, t + 1));
            seen[m] = grey.inside(p0.x, p0.y) && grey.inside(p1.x, p1.y);
            steps[m] = seen[m] ? polarity * (grey.sample(p1.x, p1.y) - grey.sample(p0.x, p0.y)) : 0;
        }
        double best = kStep;
        bool found = false;
        P at;
        for (int j = 1; j + 1 < m; ++j) {
            if (!seen[j] || steps[j] <= best || steps[j] < steps[j - 1] || steps[j] < steps[j + 1]) continue;
            best = steps[j], at = Add(c, Mul(n, from + 0.5 * (j - 1))), found = true;
        }
        if (found) pts.push_back(at);
    }
    if (pts.size() * 10 < kSamples * 4) return false;
    std::vector<P> use = pts;
    for (int round = 0; round < 3; ++round) {
        line = Fit(use);
        std::vector<P> keep;
        for (const P& pt : pts)
            if (std::abs(line.n.x * pt.x + line.n.y * pt.y - line.c) <= 1.5) keep.push_back(pt);
        if (keep.size() * 10 < kSamples * 3) return false;
        use = std::move(keep);
    }
    return true;
}

// The mean grey along the side from a to b, `offset` pixels along n from it; 0 when no sample
// falls in the image.
double MeanAlong(const GreyImage& grey, P a, P b, P n, double offset) {
    double sum = 0;
    int used = 0;
    for (int i = 0; i < kSideSamples; ++i) {
        const P p = Add(Add(a, Mul(Sub(b, a), 0.1 + 0.8 * i / (kSideSamples - 1))), Mul(n, offset));
        if (!grey.inside(p.x, p.y)) continue;
        sum += grey.sample(p.x, p.y);
        ++used;
    }
    return used > 0 ? sum / used : 0;
}

}  // namespace

bool WithinRim(const GreyImage& grey, const nq::quad2<double>& outer, double inside, nq::quad2<double>& out,
               QuadEvidence& out_evidence) {
    const double orientation = SignedArea(outer);
    // The outline's polarity, as MeasureQuad weighs it.
    const QuadEvidence oe = MeasureQuad(grey, outer, inside, false, true);
    double polarity = 0;
    for (const SideEvidence& s : oe.sides)
        if (s.border < 0.5) polarity += s.contrast * s.consistency;
    const int sign = polarity > 0 ? 1 : -1;
    FitLine lines[2][4];  // [0]: the outline's sides, [1]: the sheet's edges inside them
    bool moved[4] = {false, false, false, false};
    for (int k = 0; k < 4; ++k) {
        const P a = outer[k], b = outer[(k + 1) % 4];
        if (!(Norm(Sub(b, a)) > 1)) return false;
        const P n = InwardNormal(a, b, orientation);
        lines[0][k].n = n;
        lines[0][k].c = n.x * a.x + n.y * a.y;
        moved[k] = FitEdgeWithin(grey, a, b, n, kRimFrom, kRimTo, sign, lines[1][k]);
        if (!moved[k]) continue;
        // The band is the rim's, darker than the sheet (for a bright sheet): a sheet's margin
        // before a frame printed in it has the sheet's own grey.
        FitLine& l = lines[1][k];
        if (l.n.x * n.x + l.n.y * n.y < 0) l.n = Mul(l.n, -1), l.c = -l.c;
        const double along = l.n.x * n.x + l.n.y * n.y;
        if (!(along > 0.5)) {
            moved[k] = false;
            continue;
        }
        const P a2 = Add(a, Mul(n, (l.c - l.n.x * a.x - l.n.y * a.y) / along));
        const P b2 = Add(b, Mul(n, (l.c - l.n.x * b.x - l.n.y * b.y) / along));
        moved[k] = sign * (MeanAlong(grey, a2, b2, n, inside) - MeanAlong(grey, a, b, n, inside)) >= kFullContrast;
    }
    bool found = false;
    int sides = 0;
    for (int mask = 1; mask < 16; ++mask) {
        bool usable = true;
        for (int k = 0; k < 4; ++k) usable = usable && (!(mask & (1 << k)) || moved[k]);
        if (!usable) continue;
        nq::quad2<double> f;
        bool ok = true;
        for (int k = 0; k < 4 && ok; ++k)
            ok = Intersect(lines[(mask >> ((k + 3) % 4)) & 1][(k + 3) % 4], lines[(mask >> k) & 1][k], f[k]);
        if (!ok || !Convex(f) || (SignedArea(f) > 0) != (orientation > 0)) continue;
        const QuadEvidence fe = MeasureQuad(grey, f, inside, false, true);
        bool shows = true;
        for (int k = 0; k < 4; ++k)
            shows = shows && (!(mask & (1 << k)) ||
                              (SideCredit(fe.sides[k]) >= kShownCredit && (fe.sides[k].contrast > 0) == (sign > 0)));
        if (!shows || !fe.document || fe.quality < kMinDocumentQuality) continue;
        // The best evidence; at equal evidence, more sides on the sheet's edge.
        const int count = std::popcount(static_cast<unsigned>(mask));
        if (found && (fe.quality < out_evidence.quality || (fe.quality == out_evidence.quality && count <= sides)))
            continue;
        out = f, out_evidence = fe, found = true, sides = count;
    }
    return found;
}

namespace {

// Where the edge along the side from `from` towards `to` (inward normal n) starts to step as
// `sign` says all along: the share of the way to `to`, or -1 when it does not within kSeamReach.
double EdgeStart(const GreyImage& grey, P from, P to, P n, int sign) {
    const double len = Norm(Sub(to, from));
    if (!(len > 1)) return -1;
    const P u = Mul(Sub(to, from), 1 / len);
    int run = 0;
    for (double d = 0; d <= std::min(kSeamReach, 0.6 * len) + kSeamRun; d += 1) {
        const P p = Add(from, Mul(u, d));
        const P in = Add(p, Mul(n, kOffset)), out = Sub(p, Mul(n, kOutsideOffset));
        const bool clear = grey.inside(in.x, in.y) && grey.inside(out.x, out.y) &&
                           sign * (grey.sample(in.x, in.y) - grey.sample(out.x, out.y)) >= kFullContrast;
        run = clear ? run + 1 : 0;
        if (run == kSeamRun) return (d - kSeamRun + 1) / len;
    }
    return -1;
}

}  // namespace

bool BesideSeam(const GreyImage& grey, const nq::quad2<double>& outline, nq::quad2<double>& out,
                QuadEvidence& out_evidence) {
    const double orientation = SignedArea(outline);
    const QuadEvidence oe = MeasureQuad(grey, outline);
    double polarity = 0;
    for (const SideEvidence& s : oe.sides)
        if (s.border < 0.5) polarity += s.contrast * s.consistency;
    const int sign = polarity > 0 ? 1 : -1;
    bool found = false;
    for (int k = 0; k < 4; ++k) {
        const SideEvidence& s = oe.sides[k];
        if (s.border >= 0.5 || std::abs(s.contrast) >= kSeamFaintStep || s.inside_spread < kSeamTexture) continue;
        // The sides beside it run along the card's edges up to its corners, and on beyond them.
        const int before = (k + 3) % 4, after = (k + 1) % 4, far_after = (k + 2) % 4;
        const P a = outline[k], b = outline[after];
        const P na = InwardNormal(outline[before], a, orientation),
                nb = InwardNormal(b, outline[far_after], orientation);
        const double ta = EdgeStart(grey, a, outline[before], na, sign);
        const double tb = EdgeStart(grey, b, outline[far_after], nb, sign);
        if (ta < 0 && tb < 0) continue;
        nq::quad2<double> f = outline;
        if (ta >= 0) f[k] = Add(a, Mul(Sub(outline[before], a), ta));
        if (tb >= 0) f[after] = Add(b, Mul(Sub(outline[far_after], b), tb));
        if (ta < 0 || tb < 0) {
            // One corner found (the other lies in glare): the side through it runs as the
            // opposite side does.
            const P dir = Sub(outline[before], outline[far_after]);
            const P at = ta >= 0 ? f[k] : f[after];
            const P other_from = ta >= 0 ? b : a, other_to = ta >= 0 ? outline[far_after] : outline[before];
            FitLine side, other;
            side.n = {-dir.y, dir.x};
            side.c = side.n.x * at.x + side.n.y * at.y;
            const P od = Sub(other_to, other_from);
            other.n = {-od.y, od.x};
            other.c = other.n.x * other_from.x + other.n.y * other_from.y;
            P meet;
            if (!Intersect(side, other, meet)) continue;
            (ta >= 0 ? f[after] : f[k]) = meet;
        }
        if (!Convex(f) || (SignedArea(f) > 0) != (orientation > 0)) continue;
        // The sides beside the seam follow the card only up to its corners: fitted to its edges.
        nq::quad2<double> fitted = f;
        if (FitSides(grey, fitted, kFitReach, sign)) f = fitted;
        const QuadEvidence fe = MeasureQuad(grey, f);
        const SideEvidence& moved = fe.sides[k];
        if (SideCredit(moved) < kShownCredit || (moved.contrast > 0) != (sign > 0) ||
            moved.inside_spread > kSeamUniform || !fe.document || fe.quality < oe.quality)
            continue;
        if (found && fe.quality <= out_evidence.quality) continue;
        out = f, out_evidence = fe, found = true;
    }
    return found;
}

namespace {

// Whether the image steps across a line of normal n at p: by kOuterStep grey levels, or by
// kColourStep on a colour-opponent plane, between kOffset either side, the line taken within
// kOuterDrift pixels across (a fitted side drifts a little off a long edge).
bool StepsAcross(const GreyImage& grey, P p, P n) {
    // Lines at -kOuterDrift, -kOuterDrift / 2, 0, kOuterDrift / 2 and kOuterDrift across.
    double ts[10];
    for (int d = 0; d < 5; ++d) {
        const double at = kOuterDrift * (d - 2) / 2;
        ts[d] = at - kOffset, ts[d + 5] = at + kOffset;
    }
    double v[10];
    char in[10];
    const auto steps = [&](const GreyImage& plane, double least) {
        SampleAcross(plane, p, n, ts, 10, v, in);
        for (int d = 0; d < 5; ++d)
            if (in[d] && in[d + 5] && std::abs(v[d + 5] - v[d]) >= least) return true;
        return false;
    };
    if (steps(grey, kOuterStep)) return true;
    for (const GreyImage& plane : grey.opponents)
        if (steps(plane, kColourStep)) return true;
    return false;
}

// How far the edge of the side from `from` to `corner` runs on beyond `corner` (up to `reach`
// pixels), gaps of kOuterGap pixels bridged; 0 when it stops there.
double RunOn(const GreyImage& grey, P from, P corner, double orientation, double reach) {
    const P d = Sub(corner, from);
    const double length = Norm(d);
    if (!(length > 1)) return 0;
    const P u = Mul(d, 1 / length), n = InwardNormal(from, corner, orientation);
    double end = 0;
    for (double t = 1; t <= reach; t += 1) {
        const P p = Add(corner, Mul(u, t));
        if (!grey.inside(p.x, p.y)) break;
        if (StepsAcross(grey, p, n))
            end = t;
        else if (t - end > kOuterGap)
            break;
    }
    return end;
}

// Whether the side from a to b steps across (StepsAcross) on kOuterShown of its length.
bool SideSteps(const GreyImage& grey, P a, P b) {
    const double length = Norm(Sub(b, a));
    if (!(length > 1)) return false;
    const P n = {-(b.y - a.y) / length, (b.x - a.x) / length};
    int steps = 0;
    for (int i = 0; i < kSideSamples; ++i) steps += StepsAcross(grey, Add(a, Mul(Sub(b, a), kShares.t[i])), n);
    return steps >= kOuterShown * kSideSamples;
}

}  // namespace

bool OuterBoundary(const GreyImage& grey, const nq::quad2<double>& outline, nq::quad2<double>& out,
                   QuadEvidence& out_evidence) {
    const double orientation = SignedArea(outline);
    if (!Convex(outline)) return false;
    nq::quad2<double> q = outline;
    bool moved = false;
    for (int pass = 0; pass < kOuterPasses; ++pass) {
        bool moved_now = false;
        for (int k = 0; k < 4; ++k) {
            // Side k from corner k to k + 1; the sides beside it end at those corners.
            const P a = q[k], b = q[(k + 1) % 4], before = q[(k + 3) % 4], after = q[(k + 2) % 4];
            const double reach_a = kOuterReach * Norm(Sub(a, before)), reach_b = kOuterReach * Norm(Sub(b, after));
            const double da = RunOn(grey, before, a, orientation, reach_a);
            if (da < kOuterLeast) continue;
            const double db = RunOn(grey, after, b, -orientation, reach_b);
            if (db < kOuterLeast) continue;
            nq::quad2<double> grown = q;
            grown[k] = Add(a, Mul(Sub(a, before), da / Norm(Sub(a, before))));
            grown[(k + 1) % 4] = Add(b, Mul(Sub(b, after), db / Norm(Sub(b, after))));
            if (!Convex(grown) || (SignedArea(grown) > 0) != (orientation > 0) ||
                !SideSteps(grey, grown[k], grown[(k + 1) % 4]))
                continue;
            q = grown;
            moved = moved_now = true;
        }
        if (!moved_now) break;
    }
    if (!moved) return false;
    QuadEvidence e = MeasureQuad(grey, q);
    // The moved sides lie where the runs ended, a pixel or two off: fitted to the edge of either
    // polarity where that shows as much.
    nq::quad2<double> fits[2];
    const int fitted = FitBothSides(grey, q, kFitReach, fits);
    nq::quad2<double> best = q;
    for (int p = 0; p < 2; ++p) {
        if (!(fitted & (1 << p))) continue;
        const QuadEvidence fe = MeasureQuad(grey, fits[p]);
        if (fe.document && fe.quality >= e.quality) e = fe, best = fits[p];
    }
    q = best;
    if (!e.document || e.quality < kMinCardQuality) return false;
    out = q;
    out_evidence = e;
    return true;
}

namespace {

// The point at (u, v) of the outline (0..1 each, from corner 0 along side 0 and side 3), as the
// bilinear blend of its corners: near enough to the perspective for lines through it.
P At(const nq::quad2<double>& q, double u, double v) {
    const P top = Add(q[0], Mul(Sub(q[1], q[0]), u)), bottom = Add(q[3], Mul(Sub(q[2], q[3]), u));
    return Add(top, Mul(Sub(bottom, top), v));
}

// How many separate lines of constant u (`across` false) or v (true) through the outline step
// along kGridFull of their middle.
int FullLines(const GreyImage& grey, const nq::quad2<double>& q, bool across) {
    constexpr int kPositions = 64, kAlong = 32;
    const double side = across ? std::max(Norm(Sub(q[3], q[0])), Norm(Sub(q[2], q[1])))
                               : std::max(Norm(Sub(q[1], q[0])), Norm(Sub(q[2], q[3])));
    if (!(side > 8)) return 0;
    const double d = 1.5 / side;  // 1.5 pixels either side of the line
    int lines = 0, last = -100;
    for (int i = 0; i < kPositions; ++i) {
        const double t = 0.1 + 0.8 * (i + 0.5) / kPositions;
        int stepping = 0, seen = 0;
        for (int j = 0; j < kAlong; ++j) {
            const double s = 0.1 + 0.8 * (j + 0.5) / kAlong;
            const P c = across ? At(q, s, t) : At(q, t, s);
            const P l = across ? At(q, s, t - d) : At(q, t - d, s);
            const P r = across ? At(q, s, t + d) : At(q, t + d, s);
            if (!grey.inside(l.x, l.y) || !grey.inside(r.x, r.y)) continue;
            ++seen;
            const double gl = grey.sample(l.x, l.y), gc = grey.sample(c.x, c.y), gr = grey.sample(r.x, r.y);
            stepping += std::max(std::abs(gr - gl), std::abs(gc - 0.5 * (gl + gr))) >= kGridStep;
        }
        if (seen < kAlong / 2 || stepping < kGridFull * seen) continue;
        // One line only per run of neighbouring positions (an edge's ramp, a gap's two edges).
        if (i - last > 2) ++lines;
        last = i;
    }
    return lines;
}

}  // namespace

bool ShowsAGrid(const GreyImage& grey, const nq::quad2<double>& outline) {
    return FullLines(grey, outline, false) >= kGridLines && FullLines(grey, outline, true) >= kGridLines;
}

}  // namespace nq::refinder::evidence

namespace nq::refinder {

bool FitSides(const GreyImage& grey, nq::quad2<double>& quad, double reach, int polarity) {
    using namespace evidence;
    using namespace plane;
    nq::quad2<double> fitted[2];
    const int p = polarity > 0 ? 0 : 1;
    if (!(FitBothSides(grey, quad, reach, fitted) & (1 << p))) return false;
    quad = fitted[p];
    return true;
}

}  // namespace nq::refinder

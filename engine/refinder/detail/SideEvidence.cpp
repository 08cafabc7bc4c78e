// What the image shows across each side of an outline, and the evidence of the outline.
#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/detail/EvidenceSteps.h"
#include "engine/refinder/detail/EvidenceTuning.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace nq::refinder::evidence {
namespace {

using namespace plane;

// The correlation of the grey's steps along the side kCrossOffset inside and outside it; 0 when
// either hardly steps or too few samples fall in the image.
double Crossing(const GreyImage& grey, P a, P b, P inward) {
    std::array<double, kSideSamples> in{}, out{};
    int n = 0;
    for (int i = 0; i < kSideSamples; ++i) {
        const P p = Add(a, Mul(Sub(b, a), 0.1 + 0.8 * i / (kSideSamples - 1)));
        const P pi = Add(p, Mul(inward, kCrossOffset)), po = Sub(p, Mul(inward, kCrossOffset));
        if (!grey.inside(pi.x, pi.y) || !grey.inside(po.x, po.y)) continue;
        in[n] = grey.sample(pi.x, pi.y);
        out[n++] = grey.sample(po.x, po.y);
    }
    if (n < kSideSamples / 2) return 0;
    // Steps along the side, not the light's slow change across the frame.
    for (int i = 0; i + 1 < n; ++i) in[i] = in[i + 1] - in[i], out[i] = out[i + 1] - out[i];
    --n;
    double mi = 0, mo = 0;
    for (int i = 0; i < n; ++i) mi += in[i], mo += out[i];
    mi /= n, mo /= n;
    double vi = 0, vo = 0, c = 0;
    for (int i = 0; i < n; ++i) {
        vi += (in[i] - mi) * (in[i] - mi);
        vo += (out[i] - mo) * (out[i] - mo);
        c += (in[i] - mi) * (out[i] - mo);
    }
    const double spread2 = kCrossSpread * kCrossSpread * n;
    if (vi < spread2 || vo < spread2) return 0;
    return c / std::sqrt(vi * vo);
}

SideEvidence MeasureSide(const GreyImage& grey, P a, P b, P inward, double inside, bool lines) {
    SideEvidence e;
    double sum = 0;
    int used = 0, border = 0, ridges = 0;
    std::array<double, kSideSamples> steps, inners;
    SideSamples samples;
    SampleSide(grey, a, b, inward, inside, samples);
    for (int i = 0; i < kSideSamples; ++i) {
        if (!samples.ok[i]) {
            ++border;
            continue;
        }
        const double inner = samples.inner[i];
        inners[used] = inner;
        steps[used] = inner - samples.outer[i];
        if (!lines) {
            sum += steps[used++];
            continue;
        }
        const double t = kShares.t[i];
        const P p = Add(a, Mul(Sub(b, a), t));
        const P in = Add(p, Mul(inward, inside)), out = Sub(p, Mul(inward, kOutsideOffset));
        const P far_out = Sub(out, Mul(inward, kRidgeOffset)), far_in = Add(in, Mul(inward, kRidgeOffset));
        const double outer = inner - steps[used];
        if (lines && std::abs(steps[used]) >= 2 * kStep &&
            ((grey.inside(far_out.x, far_out.y) &&
              std::abs(inner - grey.sample(far_out.x, far_out.y)) * 2 < std::abs(steps[used])) ||
             (grey.inside(far_in.x, far_in.y) &&
              std::abs(outer - grey.sample(far_in.x, far_in.y)) * 2 < std::abs(steps[used]))))
            ++ridges;
        sum += steps[used++];
    }
    e.border = double(border) / kSideSamples;
    if (used > 0) e.ridge = double(ridges) / used;
    if (used == 0) return e;
    e.contrast = sum / used;
    int agree = 0, against = 0;
    for (int i = 0; i < used; ++i) {
        if (std::abs(steps[i]) < kStep) continue;
        ((steps[i] > 0) == (e.contrast > 0) ? agree : against) += 1;
    }
    e.consistency = double(agree) / used;
    e.opposite = double(against) / used;
    int clear = 0;
    double mi = 0;
    for (int i = 0; i < used; ++i) clear += std::abs(steps[i]) >= 2 * kStep, mi += inners[i];
    mi /= used;
    double vi = 0;
    for (int i = 0; i < used; ++i) vi += (inners[i] - mi) * (inners[i] - mi);
    e.clear = double(clear) / used;
    e.inside_spread = std::sqrt(vi / used);
    // One change of sign along the side: the steps of one sign before the split and of the other
    // after it, the split where they are most.
    int before_pos = 0, before_neg = 0, after_pos = 0, after_neg = 0;
    for (int i = 0; i < used; ++i)
        if (std::abs(steps[i]) >= kStep) (steps[i] > 0 ? after_pos : after_neg) += 1;
    int best = 0, best_first = 0, best_second = 0;
    for (int i = 0; i <= used; ++i) {
        const int runs[2][2] = {{before_pos, after_neg}, {before_neg, after_pos}};
        for (const auto& r : runs)
            if (r[0] + r[1] > best) best = r[0] + r[1], best_first = r[0], best_second = r[1];
        if (i == used || std::abs(steps[i]) < kStep) continue;
        if (steps[i] > 0)
            ++before_pos, --after_pos;
        else
            ++before_neg, --after_neg;
    }
    if (std::min(best_first, best_second) >= kFlipRun * used) {
        e.flip = double(best) / used;
        double size = 0;
        for (int i = 0; i < used; ++i) size += std::abs(steps[i]);
        e.flip_contrast = size / used;
    }
    return e;
}

// A card's outer side along a printed band (a name band, a footer stripe) steps against the
// outside the other way from the paper's sides. It shows the card's edge when the band is of one
// grey along it, its step is sharp (an edge, not a blur or a shadow) and, farther in, the band
// ends at a line stepping as the outline does (band to paper) along most of the side: the outline
// without the band, sharing the other three sides, nests inside this one. `polarity`: the sign of
// the outline's other sides; `depth`: how far in the band's line may lie.
// Whether the side may be such a band's side by its evidence alone.
bool BandCandidate(const SideEvidence& s, double polarity) {
    return s.inside_spread <= kBandInsideSpread && s.consistency >= kBandConsistency &&
           std::abs(s.contrast) >= kBandContrast && (s.contrast > 0) != (polarity > 0);
}

bool BandSide(const GreyImage& grey, const SideEvidence& s, P a, P b, P inward, double polarity, double depth) {
    if (!BandCandidate(s, polarity)) return false;
    // The step's sharpness first: most sides that get here fail it, and the band's line costs more.
    double near = 0, far = 0;
    int used = 0;
    for (int i = 0; i < kSideSamples; ++i) {
        const P p = Add(a, Mul(Sub(b, a), 0.1 + 0.8 * i / (kSideSamples - 1)));
        const P n1 = Add(p, Mul(inward, 1)), o1 = Sub(p, Mul(inward, 1));
        // A thin stripe's step: the inside as the evidence samples it, the outside farther out.
        const P n4 = Add(p, Mul(inward, kOffset)), o4 = Sub(p, Mul(inward, kBandFar));
        if (!grey.inside(n4.x, n4.y) || !grey.inside(o4.x, o4.y)) continue;
        ++used;
        near += grey.sample(n1.x, n1.y) - grey.sample(o1.x, o1.y);
        far += grey.sample(n4.x, n4.y) - grey.sample(o4.x, o4.y);
    }
    if (used < kSideSamples / 2 || far == 0 || near / far < kBandSharp) return false;
    constexpr int kDepths = 24;
    std::array<int, kDepths> lined{};
    const double step = std::max(1.0, (depth - kBandFrom) / (kDepths - 1));
    for (int i = 0; i < kSideSamples; ++i) {
        const P p = Add(a, Mul(Sub(b, a), 0.1 + 0.8 * i / (kSideSamples - 1)));
        const P n4 = Add(p, Mul(inward, kOffset)), o4 = Sub(p, Mul(inward, kBandFar));
        if (!grey.inside(n4.x, n4.y) || !grey.inside(o4.x, o4.y)) continue;
        for (int k = 0; k < kDepths; ++k) {
            const double d = kBandFrom + k * step;
            if (d > depth) break;
            const P lo = Add(p, Mul(inward, d - 1.5)), hi = Add(p, Mul(inward, d + 1.5));
            if (!grey.inside(hi.x, hi.y)) break;
            const double rise = grey.sample(hi.x, hi.y) - grey.sample(lo.x, lo.y);
            lined[k] += (polarity > 0 ? rise : -rise) >= kBandLineStep;
        }
    }
    return *std::max_element(lined.begin(), lined.end()) >= kBandLineShare * used;
}

// Whether most of values (at least kColourOne of them) lie within `spread` of their median: one
// region, a stray sample at a corner of the print or a band's end aside.
bool OneRegion(std::array<double, kSideSamples> values, int n, double spread) {
    if (n == 0) return false;
    std::nth_element(values.begin(), values.begin() + n / 2, values.begin() + n);
    const double median = values[n / 2];
    int near = 0;
    for (int i = 0; i < n; ++i) near += std::abs(values[i] - median) <= spread;
    return near >= kColourOne * n;
}

// The credit of a side where colour shows what the grey does not (see kColourLeast): its samples
// that step clearly in the grey, of the side's sign, and those that step on a colour-opponent
// plane where the grey hardly does, the latter with one region of one colour on either side; 0 for
// a grey frame or when colour shows too few of the samples.
double ColourCredit(const GreyImage& grey, P a, P b, P inward, double inside) {
    if (grey.opponents.empty()) return 0;
    // Most sides show no such step at all: a look at every kColourProbe-th sample first, each
    // stepping clearly in the grey or on a plane, kColourProbeLeast on a plane only.
    {
        int probes = 0, grey_steps = 0, plane_steps[2] = {0, 0};
        for (int i = kColourProbe / 2; i < kSideSamples; i += kColourProbe) {
            const P p = Add(a, Mul(Sub(b, a), kShares.t[i]));
            const P in = Add(p, Mul(inward, inside)), out = Sub(p, Mul(inward, kOutsideOffset));
            if (!grey.inside(in.x, in.y) || !grey.inside(out.x, out.y)) continue;
            ++probes;
            if (std::abs(grey.sample(in.x, in.y) - grey.sample(out.x, out.y)) >= 2 * kStep) {
                ++grey_steps;
                continue;
            }
            for (int k = 0; k < 2; ++k) {
                const GreyImage& plane = grey.opponents[k];
                plane_steps[k] += std::abs(plane.sample(in.x, in.y) - plane.sample(out.x, out.y)) >= kColourStep;
            }
        }
        const int colour_steps = std::max(plane_steps[0], plane_steps[1]);
        if (colour_steps < kColourProbeLeast || grey_steps + colour_steps < kColourProbeShare * probes) return 0;
    }
    // Across the side, from the outside in: far out, out, a pixel out, a pixel in, in, far in.
    const double ts[6] = {-kOutsideOffset - kColourFar, -kOutsideOffset, -1, 1, inside, inside + kColourFar};
    double g[kSideSamples][6];
    bool ok[kSideSamples];
    int used = 0, positive = 0, negative = 0;
    for (int i = 0; i < kSideSamples; ++i) {
        char in[6];
        SampleAcross(grey, Add(a, Mul(Sub(b, a), kShares.t[i])), inward, ts, 6, g[i], in);
        ok[i] = std::all_of(in, in + 6, [](char c) { return c != 0; });
        if (!ok[i]) continue;
        ++used;
        const double step = g[i][4] - g[i][1];
        positive += step >= 2 * kStep, negative += step <= -2 * kStep;
    }
    if (used < 0.8 * kSideSamples) return 0;
    // The grey's part: clear steps of the side's majority sign; the rest is left to colour.
    const int sign = positive >= negative ? 1 : -1;
    const int grey_shown = std::max(positive, negative);
    std::array<int, kSideSamples> rest;
    int n = 0;
    for (int i = 0; i < kSideSamples; ++i)
        if (ok[i] && (g[i][4] - g[i][1]) * sign < 2 * kStep) rest[n++] = i;
    if (n < kColourLeast * used) return 0;
    // One region either side in the grey too: no print, texture or mortar beside the edge.
    std::array<double, kSideSamples> values;
    for (const int column : {0, 1, 4, 5}) {
        for (int m = 0; m < n; ++m) values[m] = g[rest[m]][column];
        if (!OneRegion(values, n, kColourGreySpread)) return 0;
    }
    int best = 0;
    for (const GreyImage& plane : grey.opponents) {
        double c[kSideSamples][6];
        for (int m = 0; m < n; ++m) {
            char in[6];
            SampleAcross(plane, Add(a, Mul(Sub(b, a), kShares.t[rest[m]])), inward, ts, 6, c[m], in);
        }
        double step = 0;
        for (int m = 0; m < n; ++m) step += c[m][4] - c[m][1];
        if (std::abs(step) < kColourStep * n) continue;
        const int s = step > 0 ? 1 : -1;
        int shown = 0;
        double near = 0, far = 0;
        for (int m = 0; m < n; ++m) {
            shown += (c[m][4] - c[m][1]) * s >= kColourStep;
            near += (c[m][3] - c[m][2]) * s, far += (c[m][5] - c[m][0]) * s;
        }
        // Sharp, and regions rather than a line.
        if (near < kColourSharp * std::abs(step) || far < kColourRegion * std::abs(step)) continue;
        bool regions = true;
        for (const int column : {0, 1, 4, 5}) {
            for (int m = 0; m < n; ++m) values[m] = c[m][column];
            regions = regions && OneRegion(values, n, kColourSpread);
        }
        if (regions) best = std::max(best, shown);
    }
    if (best < kColourConsistency * n) return 0;
    const double share = double(grey_shown + best) / used;
    return std::clamp((share - 0.3) / 0.5, 0.0, 1.0);
}

}  // namespace

bool PrintTouches(const SideEvidence& s) {
    return s.clear >= kTouchingClear && s.opposite >= kTouchingOpposite && s.inside_spread >= kTouchingInsideSpread &&
           std::abs(s.crossing) < kTouchingCorrelation;
}

double FlipCredit(const SideEvidence& s) {
    if (s.flip <= 0 || s.inside_spread > kFlipInsideSpread || s.flip_contrast < kFlipContrast) return 0;
    return std::clamp((s.flip - kFlipLeast) / (kFlipFull - kFlipLeast), 0.0, 1.0) *
           std::min(1.0, s.flip_contrast / kFullContrast);
}

double SideCredit(const SideEvidence& s) {
    const double clean = std::clamp((s.consistency - s.opposite - 0.3) / 0.5, 0.0, 1.0);
    return clean * std::min(1.0, std::abs(s.contrast) / kFullContrast);
}

}  // namespace nq::refinder::evidence

namespace nq::refinder {

QuadEvidence MeasureQuad(const GreyImage& grey, const nq::quad2<double>& q, double inside, bool lines, bool documents,
                         double minimum) {
    using namespace evidence;
    using namespace plane;
    QuadEvidence e;
    const double orientation = SignedArea(q);
    double reachable = 4;  // the most the quality can still come to: a side earns 1 at most
    int hidden = 0;        // sides off the border that cannot show their edge: two make no document
    double colour[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const P normal = InwardNormal(q[k], q[(k + 1) % 4], orientation);
        SideEvidence& s = e.sides[k];
        s = MeasureSide(grey, q[k], q[(k + 1) % 4], normal, inside, lines);
        if (documents && s.border < 0.5) s.crossing = Crossing(grey, q[k], q[(k + 1) % 4], normal);
        const double plain = documents ? SideCredit(s) : std::max(SideCredit(s), FlipCredit(s));
        // A card search: a side that colour shows where the grey hardly steps.
        if (!documents && s.border < 0.5 && plain < 1)
            colour[k] = ColourCredit(grey, q[k], q[(k + 1) % 4], normal, inside);
        const double shown_credit =
            documents && PrintTouches(s) ? std::max(plain, kShownCredit) : std::max(plain, colour[k]);
        const double most = s.border >= 0.5
                                ? kBorderCredit
                                : shown_credit * (1 - s.border) + (documents ? kBorderCredit * s.border : 0);
        reachable -= 1 - most;
        hidden += s.border < 0.5 && most < kShownCredit;
        if (minimum > 0 && (reachable < minimum || hidden >= 2)) return QuadEvidence{};
    }

    // A document shows one polarity on all its sides: the majority's, weighted by consistency.
    double signed_sum = 0;
    int borders = 0;
    for (const SideEvidence& s : e.sides) {
        if (s.border >= 0.5)
            ++borders;
        else if (!(documents ? PrintTouches(s) : FlipCredit(s) > SideCredit(s)))
            signed_sum += s.contrast * s.consistency;
    }
    if (borders > 2) return e;
    // The sides' credit under one polarity of the document against its surround.
    const auto credit_for = [&](double polarity, QuadEvidence& out) {
        int shown = 0;  // sides that show an edge
        out.quality = 0;
        out.weakest = 1;
        out.weakest_side = -1;
        for (int k = 0; k < 4; ++k) {
            const SideEvidence& s = out.sides[k];
            if (s.border >= 0.5) {
                out.quality += kBorderCredit;
                continue;
            }
            // Documents of several kinds: print running on across the side (a rule of a table, a
            // grid's line) marks no edge, and the share of a side beyond the frame (a corner a little
            // outside it) earns what a side along the border does.
            const bool edge =
                ((s.contrast > 0) == (polarity > 0) ||
                 (!documents &&
                  BandSide(grey, s, q[k], q[(k + 1) % 4], InwardNormal(q[k], q[(k + 1) % 4], orientation), polarity,
                           kBandDepth * 0.5 *
                               (Norm(Sub(q[(k + 2) % 4], q[(k + 1) % 4])) + Norm(Sub(q[(k + 3) % 4], q[k])))))) &&
                s.crossing < kCrossCorrelation;
            // ... and print that stops at the side shows it whatever its polarity.
            // A card search: a card lying across a sheet's edge steps one way along a side, then the other.
            const double side_credit =
                std::max({edge ? SideCredit(s) : 0, documents && PrintTouches(s) ? kShownCredit : 0,
                          documents ? 0 : FlipCredit(s), colour[k]});
            const double credit = side_credit * (1 - s.border) + (documents ? kBorderCredit * s.border : 0);
            out.quality += credit;
            if (out.weakest_side < 0 || credit < out.weakest) out.weakest = credit, out.weakest_side = k;
            shown += credit >= kShownCredit;
        }
        // Two parallel edges alone (rows of bricks or keys, a shelf) are no document: three sides
        // must show their edge, or every side not on the border.
        out.document = shown >= 3 || (borders > 0 && shown == 4 - borders);
    };
    const double polarity = signed_sum > 0 ? 1 : -1;
    credit_for(polarity, e);
    // A card search: the polarity is the one under which the sides show most. A card with a band
    // at either end has two sides of each sign, and its bands, of one grey, may outweigh the paper.
    if (!documents) {
        // Bands at two ends at most: the other polarity's sides, where it has two at least, and the
        // most it can give before a band's line is looked for.
        double most = 0;
        int other_sides = 0;
        for (int k = 0; k < 4; ++k) {
            const SideEvidence& s = e.sides[k];
            const bool other_sign = (s.contrast > 0) != (polarity > 0);
            other_sides += s.border < 0.5 && other_sign;
            const bool may = other_sign || BandCandidate(s, -polarity);
            most += s.border >= 0.5 ? kBorderCredit
                                    : std::max({may ? SideCredit(s) : 0, FlipCredit(s), colour[k]}) * (1 - s.border);
        }
        if (other_sides >= 2 && most > e.quality && most >= kMinQuality) {
            QuadEvidence other = e;
            credit_for(-polarity, other);
            if (other.quality > e.quality) e = other;
        }
    }
    return e;
}

}  // namespace nq::refinder

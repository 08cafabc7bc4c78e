#pragma once
// The steps the evidence sources share: a side's credit, fitting sides to edges, the edge map the
// outline proposals start from, and the side sampling's shares and vector twins.

#include "engine/geometry/Geometry.h"
#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/detail/PlaneMath.h"
#include "platform/simd/Simd.h"

#include <cstdint>
#include <vector>

namespace nq::refinder::evidence {

// The shares of the way along a side at which it is sampled.
struct SampleShares {
    double t[kSideSamples];
    SampleShares() {
        for (int i = 0; i < kSideSamples; ++i) t[i] = 0.1 + 0.8 * i / (kSideSamples - 1);
    }
};
inline const SampleShares kShares;

// Print reaching the side and stopping there (see kTouchingClear); s.crossing measured.
bool PrintTouches(const SideEvidence& s);
// How much a side shows a document's edge: one polarity all along it, by a clear step. A line
// that the outline only follows across a pattern (rows of a table, squares of a board) steps
// both ways and earns nothing.
double SideCredit(const SideEvidence& s);
// The credit of a side whose steps change sign once along it over a uniform inside: a card
// lying partly on a brighter sheet; 0 for any other side.
double FlipCredit(const SideEvidence& s);

// FitSides for both polarities at once (index 0: brighter inside, 1: darker), the grey across
// each side sampled once for both; fitted[p] and the result's bit p as FitSides gives them.
int FitBothSides(const GreyImage& grey, const nq::quad2<double>& q, double reach, nq::quad2<double> (&fitted)[2]);
// quad with every side moved `d` pixels outwards (inwards for d < 0); false when sides meet no
// more.
bool Grow(nq::quad2<double>& quad, double d);
// A board's rim: a band of the board's grey, between the surround's and the sheet's, around the
// sheet, so that the outline found may be the board's. A side has the sheet's edge kRimFrom to
// kRimTo pixels inside it when an edge there steps as the outline does and the grey just inside
// the side steps to the grey just inside that edge the same way. Of the outlines with some sides
// moved to the sheet's edge, each moved side showing a document's edge by itself, the one with the
// best evidence (at equal evidence the one with more sides moved), when it shows
// kMinDocumentQuality at least; false when there is none.
bool WithinRim(const GreyImage& grey, const nq::quad2<double>& outer, double inside, nq::quad2<double>& out,
               QuadEvidence& out_evidence);

// A card beside a seam: a side stepping faintly (under kSeamFaintStep) over a textured inside
// (kSeamTexture) may be a plank's seam beyond the card, the sides beside it following the card's
// edges up to its corners and running on over the glare-lit wood. The outline with that side
// moved to where those sides' edges start (one corner found: the side through it running as the
// opposite side does), fitted, its moved side over a uniform inside (kSeamUniform at most) and
// showing its edge, with at least the outline's evidence; false when there is none.
bool BesideSeam(const GreyImage& grey, const nq::quad2<double>& outline, nq::quad2<double>& out,
                QuadEvidence& out_evidence);

// The card's outer boundary around an outline inside it (the paper below a name band, the part
// beside a photo block or a footer stripe): a side moves out while the edges of both sides beside
// it run on past its corners (the side lies on a line inside a larger object), to where they end,
// kOuterPasses times round at most, a moved side stepping along most of its length itself; then
// fitted to the edges where that shows as much. The grown outline when some side moved and it
// shows a card's evidence; false otherwise.
bool OuterBoundary(const GreyImage& grey, const nq::quad2<double>& outline, nq::quad2<double>& out,
                   QuadEvidence& out_evidence);

// Rows and columns of like cells inside the outline (keys, tiles, a chequerboard, a calendar):
// lines through it parallel to both pairs of its sides, each stepping (an edge of either sign, or a
// thin line) along kGridFull of its middle, kGridLines of them at least in each direction. A
// card's printed bands, a box of machine-readable lines and a photo block's edges run one way or
// cover part of it only.
bool ShowsAGrid(const GreyImage& grey, const nq::quad2<double>& outline);

// Edges as the classical detector draws them: L1 Sobel magnitude, thinned across the gradient,
// kept from `high` on and along 8-connected runs from `low` on.
std::vector<uint8_t> EdgeMap(const GreyImage& grey, int low, int high);

#if defined(QV_SIMD_X86)
// SampleSide and SampleAcross four samples at a time (SideSamplingAvx2.cpp).
QV_TARGET_AVX2 void SampleSideAvx2(const GreyImage& grey, plane::P a, plane::P b, plane::P inward, double inside,
                                   SideSamples& out);
QV_TARGET_AVX2 void SampleAcrossAvx2(const GreyImage& grey, plane::P c, plane::P n, const double* ts, int count,
                                     double* across, char* in);
#endif

}  // namespace nq::refinder::evidence

#pragma once
// The tuned constants of the evidence measurements and the ranking, each with what it was
// measured on.

#include <cstddef>
#include <utility>

namespace nq::refinder::evidence {

// Inside samples lie this far from a side (pixels of the scaled frame), outside ones farther:
// beyond a thin printed line or a gap of mortar, so that only edges between two regions count.
inline constexpr double kOffset = 2.5;
inline constexpr double kOutsideOffset = 2.5;
// Beyond the outside (or the inside) samples by this many pixels: a step that is gone there is
// a line (mortar, a rule, a key's gap) rather than the edge between a document and its surround.
inline constexpr double kRidgeOffset = 4;
// A card search drops outlines with this many sides showing a line on this share of their samples.
inline constexpr double kRidgeShare = 0.5;
inline constexpr int kRidgeSides = 3;
// A card search's outlines show at least this much: on the generated frames the card's outline
// shows 2.5 or more, in scenes without a card wrong ones from 2.1.
inline constexpr double kMinCardQuality = 2.4;
// A card search that found nothing looks again with more near-vertical lines (Solver.cpp); what
// it finds then must show its edge all round: at 3.5 the hand-held frames of scenes without a
// document got outlines on 7 of 120 (the first look: 6), at 3.9 on 6.
inline constexpr double kMinSecondLookQuality = 3.9;
// ... and, finding nothing again, once more through a Gaussian of 1 pixel of the scaled frame
// (Solver.cpp): a motion-blurred card's edges are ramps of 3 to 6 pixels there.
// What that look finds must show its edges blurred: the step within a pixel of two opposite sides
// at most this share of the step kBlurredFar pixels out (a sharp edge: about 2/3; the tuning
// frames' motion-blurred cards 0.36 to 0.53), and every side stepping by this many grey levels
// there (the tuning cards 70 or more; on the real document-free frames the look gave four outlines,
// each with a side of 21 to 25).
inline constexpr double kBlurredNear = 0.55;
inline constexpr double kBlurredFar = 4;
inline constexpr double kBlurredContrast = 32;
// Documents of several kinds carry print close to their edge (a board's squares, a form's frame):
// their inside samples lie 1 pixel from the side.
inline constexpr double kDocumentOffset = 1;
// A sample's step counts for a polarity from this many grey levels on.
inline constexpr double kStep = 5;
// Contrast at which a consistent side earns its full credit.
inline constexpr double kFullContrast = 12;
// Credit of a side along the frame's border, where nothing outside can be seen.
inline constexpr double kBorderCredit = 0.6;
// Outlines with less evidence are not documents (a desk, a wall, a keyboard).
inline constexpr double kMinQuality = 2.0;
// A side shows its edge from this credit on.
inline constexpr double kShownCredit = 0.5;
// Weight of the selection's own score, relative to its best, in the order.
inline constexpr double kSelectionWeight = 0.25;
// A card search trusts the selection among outlines that show this much evidence: a card's own
// print bands and photo block are card-shaped rectangles with more contrast than the edge of a
// card on a background of its own grey, so the evidence counts up to this level only, and the
// selection's weight, relative to its best, orders what reaches it.
inline constexpr double kCardEvidenceCap = 3;
inline constexpr double kCardSelectionWeight = 1;
// The selection's candidates measured, best first: a cluttered frame gives tens of thousands.
inline constexpr size_t kMeasured = 1500;
// ... and for documents of several kinds, an evaluation setting rather than a shipped bundle's:
// a sheet on a board ranks past 1500 behind the board's rows of squares.
inline constexpr size_t kMeasuredDocuments = 4000;
// Candidates whose sides are fitted, and how far a side may move.
inline constexpr size_t kFitted = 12;
inline constexpr double kFitReach = 6;
// A fitted variant is kept when it shows this much more evidence than its candidate.
inline constexpr double kFitGain = 0.2;
// Bright regions as outlines of documents of several kinds: regions of at least this share of
// the frame, hulls thinned to this many vertices, the four-sided polygon covering this share of
// its region's hull at least, and the region filling this share of the polygon.
inline constexpr double kMinRegionShare = 0.04;
inline constexpr size_t kHullPoints = 28;
inline constexpr double kMinQuadOfHull = 0.85;
inline constexpr double kMinFill = 0.35;
// Edge maps (low and high levels of the L1 gradient) whose enclosed regions and runs give
// outlines, and the share of its outline an enclosed region fills at least.
inline constexpr std::pair<int, int> kEdgeLevels[] = {{50, 150}, {25, 75}};
inline constexpr double kMinEdgeRegionFill = 0.3;
// Region outlines are tried moved by these many pixels outwards.
inline constexpr double kRegionGrowth[] = {-2, -1, 0, 1, 2};
// Relative selection weight given to a region's or a closed contour's outline: that of the
// selection's best. A boundary traced all round is as strong a support as the best four lines, so
// between outlines of equal evidence it is not outranked by lines that run on past the document
// (a header row above a printed grid, a column of text beside it).
inline constexpr double kRegionWeight = 1;
// A search for documents of several kinds looks for a document held up to the camera or laid
// before it: outlines covering less of the frame are print, keys or bricks.
inline constexpr double kMinDocumentShare = 0.1;
// The mean contrast of three sides that makes a fourth without its edge (under 0.8 of the
// credit of a side that shows it) mark no card.
inline constexpr double kClearContrast = 20;
// ... and, with candidates from regions and edges as well as lines, asks for more evidence: on
// the tuning photos every right outline shows 4, the wrong ones 3.2 to 3.7, scenes without a
// document up to about 3.2.
inline constexpr double kMinDocumentQuality = 3.5;
// Closed edge contours as outlines: the edge map's levels, and the polygon's tolerance as a
// share of the contour's length.
inline constexpr int kContourLow = 50, kContourHigh = 150;
inline constexpr double kContourTolerance = 0.02;
// A side that print runs across (a table's rule inside a page, a grid inside a form): the grey
// this far inside and outside it steps along the side alike, the steps' spread this much at
// least on both, with this correlation at least.
inline constexpr double kCrossOffset = 4;
inline constexpr double kCrossSpread = 6;
inline constexpr double kCrossCorrelation = 0.6;
// Print that reaches a side (a board's squares touching its sheet's edge): the steps across the
// side change sign with the print, which stops there: the grey beyond the side does not follow
// it (a line between two rows of squares has the pattern flip across it, a correlation near -1).
// In a search for documents of several kinds such a side counts as showing its edge, with the least
// credit that does (kShownCredit: more lets a side through clutter outrank a sheet's clear edge),
// when this share of its samples steps clearly (2 kStep), this share by the other sign, the
// inside varies by this spread (standard deviation, grey levels) at least, and the correlation of
// the steps along it inside and outside stays within this.
inline constexpr double kTouchingClear = 0.75;
inline constexpr double kTouchingOpposite = 0.2;
inline constexpr double kTouchingInsideSpread = 15;
inline constexpr double kTouchingCorrelation = 0.4;
// A side whose steps change sign once: each run a share of its samples at least this, and the
// inside's standard deviation at most this (a card's margin, not rows of print).
inline constexpr double kFlipRun = 0.25;
inline constexpr double kFlipInsideSpread = 8;
// ... and the share of its samples in the two runs from which it earns credit, and its full credit.
inline constexpr double kFlipLeast = 0.6;
inline constexpr double kFlipFull = 0.9;
// ... and the mean size of its steps at least this: the tuning cards' sides across a sheet 33 to
// 51, the outlines it let in on a busy scene's rectangles and a blurred frame 18 and 20.
inline constexpr double kFlipContrast = 26;
// A card's side along a printed band (card search): the band of one grey along it (standard
// deviation at most kBandInsideSpread), this share of its samples stepping one way by kBandContrast
// on average, the step within a pixel of the side kBandSharp of the step from kOffset in to
// kBandFar out at least (a thin stripe is stepped across within it),
// and the band's line stepping band to paper by kBandLineStep on kBandLineShare of the samples,
// kBandFrom to kBandDepth of the sides beside it in from the side.
inline constexpr double kBandInsideSpread = 6;
inline constexpr double kBandConsistency = 0.9;
inline constexpr double kBandContrast = 24;
inline constexpr double kBandSharp = 0.6;
inline constexpr double kBandFar = 4;
inline constexpr double kBandLineStep = 10;
inline constexpr double kBandLineShare = 0.7;
inline constexpr double kBandFrom = 4;
inline constexpr double kBandDepth = 0.3;
// A side that colour shows where the grey does not (a card on a cloth of its edge's grey in
// another hue, a band of the cloth's grey): the samples that do not step clearly in the grey (kColourLeast of them at
// least) may step on a colour-opponent plane, of one sign by kColourStep on kColourConsistency of them, when that step
// is a card's outer edge: one region of one colour on either side (kColourOne of the samples within kColourSpread of
// their median on the plane, and within kColourGreySpread in the grey, at kOffset and kColourFar pixels farther out and
// in), as large kColourFar pixels farther out and in (kColourRegion of it: regions, not a line) and sharp (within a
// pixel of the side kColourSharp of it). Print, texture, bricks and keys vary along a side or across it.
inline constexpr double kColourLeast = 0.25;
inline constexpr double kColourStep = 6;
inline constexpr double kColourConsistency = 0.9;
inline constexpr double kColourOne = 0.85;
inline constexpr double kColourSpread = 5;
inline constexpr double kColourGreySpread = 8;
inline constexpr double kColourFar = 4;
inline constexpr double kColourRegion = 0.8;
inline constexpr double kColourSharp = 0.55;
// ... looked for first at every kColourProbe-th sample: measured further where kColourProbeShare
// of them step clearly in the grey or by kColourStep on one plane, kColourProbeLeast on it alone.
inline constexpr int kColourProbe = 5, kColourProbeLeast = 2;
inline constexpr double kColourProbeShare = 0.7;
// A card beside a plank's seam (card search, tuning frames of the steep wood class): the seam's
// side steps by 12 to 23 grey levels over glare-lit wood (inside spread 10 to 33), the card's
// own side by 29 to 38 over its margin (spread 0 to 5). The card's corners are looked for along
// the sides beside the seam's, up to kSeamReach pixels from it (the seams lay about 20 to 45
// pixels beyond the card), where kSeamRun steps in a row clear kFullContrast.
inline constexpr double kSeamFaintStep = 24;
inline constexpr double kSeamTexture = 10;
inline constexpr double kSeamUniform = 8;
inline constexpr double kSeamReach = 50;
inline constexpr int kSeamRun = 8;
// A board's rim around its sheet: the sheet's edge is looked for this many pixels (of the scaled
// frame) inside each side of the best outline.
inline constexpr double kRimFrom = 2, kRimTo = 10;

// The outer boundary (OuterBoundary): a side's edge runs on where it steps by kOuterStep grey
// levels (or kColourStep on a colour plane) within kOuterDrift pixels of its line, gaps of
// kOuterGap bridged, up to kOuterReach of the side's length; kOuterLeast pixels of it mark a
// side beyond the corner; the side moved there steps so on kOuterShown of its length.
inline constexpr double kOuterStep = 10, kOuterDrift = 3, kOuterGap = 3, kOuterReach = 0.6, kOuterLeast = 4;
inline constexpr double kOuterShown = 0.8;
inline constexpr int kOuterPasses = 3;

// A grid inside an outline: lines stepping by kGridStep (either sign, or a thin line against both
// sides) along kGridFull of their middle, at least kGridLines apart in each direction.
inline constexpr double kGridStep = 10, kGridFull = 0.8;
inline constexpr int kGridLines = 2, kGridLooks = 16;

}  // namespace nq::refinder::evidence

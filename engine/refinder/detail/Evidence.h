#pragma once
// The general search's second look at the candidates of its selection: what the image shows
// across each side (one polarity, a clear step all along it) decides the order and whether an
// outline is reported at all; sides are fitted to the edge they lie on.

#include "engine/geometry/Geometry.h"
#include "engine/refinder/Configuration.h"
#include "engine/refinder/detail/QuadVariant.h"
#include "platform/minimg/MinImg.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace nq::refinder {

// The mean of the first three channels (or the only one) after a 3 x 3 box, one byte per pixel.
struct GreyImage {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    // Of a colour frame, two colour-opponent planes boxed alike ((c0 - c1) / 2 and
    // (c0 + c1 - 2 c2) / 4, 128 for grey): an edge only colour shows. Empty for a grey frame.
    std::vector<GreyImage> opponents;

    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    bool inside(double x, double y) const { return x >= 0 && y >= 0 && x <= width - 1 && y <= height - 1; }
    // Bilinear sample; the caller keeps (x, y) inside.
    double sample(double x, double y) const {
        const int x0 = std::max(0, std::min(static_cast<int>(x), width - 2));
        const int y0 = std::max(0, std::min(static_cast<int>(y), height - 2));
        const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
        const double fx = x - x0, fy = y - y0;
        const double top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
        const double bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
        return top * (1 - fy) + bottom * fy;
    }
};

// 0, or -1 for an image that is not 8-bit or has no pixels.
int MakeGrey(const MinImg& image, GreyImage& grey);

// What the image shows across one side: samples a few pixels inside and outside along it.
struct SideEvidence {
    double contrast = 0;       // mean of inside minus outside, grey levels
    double consistency = 0;    // share of samples whose step agrees with the mean's sign
    double opposite = 0;       // share of samples with a clear step of the other sign
    double border = 0;         // share of samples whose outside falls beyond the image
    double ridge = 0;          // share of samples whose step is gone a few pixels farther out or in: a line
    double crossing = 0;       // correlation of the grey along it a few pixels inside and outside: print across it
    double clear = 0;          // share of samples with a clear step of either sign
    double inside_spread = 0;  // standard deviation of the inside samples
    // Share of samples stepping one way up to a point along the side and the other way beyond it
    // (a card lying across the edge of a brighter sheet), when both runs are long; else 0.
    double flip = 0;
    double flip_contrast = 0;  // mean size of the steps, whatever their sign
};

struct QuadEvidence {
    SideEvidence sides[4];  // from corner k to corner k + 1
    double quality = 0;     // 0..4: one per side that shows a document's edge
    bool document = false;  // enough sides show their edge for a document
    int weakest_side = -1;  // the side off the border with the least credit, if any
    double weakest = 0;     // its credit
};

// The grey at a side's samples (a share 0.1 + 0.8 i / (kSideSamples - 1) of the way from a to
// b), `inside` pixels inwards and 2.5 outwards; ok[i]: both points lie in the image (inner[i]
// and outer[i] mean nothing otherwise). `vectorised`: four samples at a time where the processor
// allows it and the vector paths are on (platform/simd), the same values to the bit.
constexpr int kSideSamples = 40;
struct SideSamples {
    double inner[kSideSamples];
    double outer[kSideSamples];
    bool ok[kSideSamples];
};
void SampleSide(const GreyImage& grey, nq::pnt2<double> a, nq::pnt2<double> b, nq::pnt2<double> inward, double inside,
                SideSamples& out, bool vectorised = true);

// The grey across a side: at c + n t for t = ts[0 .. count - 1], 0 with in[m] false where the
// point lies outside the image. `vectorised` as for SampleSide.
void SampleAcross(const GreyImage& grey, nq::pnt2<double> c, nq::pnt2<double> n, const double* ts, int count,
                  double* across, char* in, bool vectorised = true);

// The evidence of a quadrangle (either orientation) in grey, inside samples `inside` pixels from
// each side; `lines`: each side's `ridge` too (else 0). `documents` (a search for documents of
// several kinds): each side's `crossing` too, a side with print running across it earning
// nothing, and a side's share beyond the frame earning the border's credit. A `minimum` above 0:
// an evidence of quality 0 and no document as soon as the quality cannot reach it or the
// outline cannot be a document.
QuadEvidence MeasureQuad(const GreyImage& grey, const nq::quad2<double>& quad, double inside = 2.5, bool lines = false,
                         bool documents = false, double minimum = 0);

// Moves every side of quad to the strongest edge within `reach` pixels whose inside is brighter
// (polarity 1) or darker (-1) than its outside, keeping the corner order; false, with quad left
// as it was, when a side finds too little edge or the corners would move far.
bool FitSides(const GreyImage& grey, nq::quad2<double>& quad, double reach, int polarity);

// Outlines of the large bright regions of grey whose hull is nearly four-sided and which fill
// most of it, corners top-left first, clockwise on screen.
std::vector<nq::quad2<double>> RegionOutlines(const GreyImage& grey);
// Outlines from the frame's edges at two contrasts: the nearly four-sided regions they enclose
// and the nearly four-sided hulls of their connected runs; corners as RegionOutlines gives them.
std::vector<nq::quad2<double>> EdgeRegionOutlines(const GreyImage& grey);

// The grey of a frame for closed edge contours: the mean of the first three channels (or the
// only one) after a 5 x 5 Gaussian; -1 as MakeGrey.
int MakeContourGrey(const MinImg& image, GreyImage& grey);
// The classical detector's closed outlines: the borders of the edge map's runs and of the
// regions they enclose, as polygons within 2 % of their perimeter; the convex four-sided ones
// covering at least `min_share` of the frame, largest first, corners as RegionOutlines gives them.
std::vector<nq::quad2<double>> ContourOutlines(const GreyImage& grey, double min_share);

// The candidates of the general selection (best first), with their fitted variants, ordered by
// their evidence, the selection's weight breaking near ties; candidates without the evidence of
// a document are dropped, so a frame without one gives none. Corners in grey's pixels.
// `contours` (documents of several kinds): closed four-sided edge contours in grey's pixels,
// largest first; ranked by their evidence like the others, and the largest document-shaped one
// is kept after them when its sides show too little (a board's squares reach its sheet's edge).
// `parallel`: the candidates may be measured on worker threads (the result is the same).
std::vector<QuadVariant> RankByEvidence(const GreyImage& grey, const std::vector<QuadVariant>& selected,
                                        const SelectorSettings& settings,
                                        const std::vector<nq::quad2<double>>& contours = {}, bool parallel = false);

}  // namespace nq::refinder

#pragma once
// Straight-line search with the fast Hough transform over an edge map that is bright
// along near-horizontal edges. Near-vertical lines are found on the transposed image.

#include "engine/geometry/Geometry.h"
#include "engine/refinder/Configuration.h"
#include "engine/refinder/Line.h"
#include "engine/refinder/detail/LineData.h"
#include "platform/minimg/MinImg.h"

#include <cstdint>
#include <vector>

namespace nq::refinder {

// One cell of a Hough image; ordered by weight only.
struct WeightedPoint {
    int32_t x = 0;
    int32_t y = 0;
    uint16_t weight = 0;
    bool operator<(const WeightedPoint& o) const { return weight < o.weight; }
};

// A plain value: the line-detection settings and, for the strip search, the share of
// the strip's length left out at each end (below 0.5; 0 for the whole-frame search).
// Every operation returns 0 or a negative image-kit status.
struct LineFinder {
    LineFinderSettings settings;
    double side_gap = 0;

    // Whole-frame search: lines of the image (near-vertical ones when `vertical`),
    // strongest first, weight = Hough peak value; line_scores gets, per line, the edge
    // map's values along it, one byte per column of the (transposed when vertical) image.
    // `parts`: the slices the peaks are taken in, cut across the search's long direction; 0 = three
    // when the (transposed when vertical) image is at least as wide as high, else one.
    int FindLines(const MinImg* image, std::vector<Line>& lines, std::vector<std::vector<uint8_t>>& line_scores,
                  bool vertical, int parts = 0) const;
    // Strip search: the strongest lines of the middle square of the squeezed strip, one
    // after another; `edges` (an empty header, freed by the caller) gets the strip's edge
    // map in the image's orientation. Normals are not re-normalised (FindLinesInRect does).
    int FindLines(const MinImg* image, std::vector<Line>& lines, MinImg* edges, bool vertical) const;

    // `count` strongest lines of `edges`, clearing each found line before the next.
    int ComputeHoughLines(std::vector<Line>& lines, const MinImg* edges, int count) const;
    // Up to `count` (at least one) well-separated peaks in each of `parts` vertical slices;
    // lines and segments are appended in edges coordinates.
    int ComputeHoughLinesF(std::vector<Line>& lines, std::vector<nq::segm2<int>>& segments, const MinImg* edges,
                           size_t count, int parts) const;
    // Zeroes the three rows around the line in every column of img.
    void EraseLine(const MinImg* img, const Line& line) const;

    // Edge map of src into dst (one channel, src's size and type): row y holds the thinned,
    // smoothed strength of the edge between rows y - 1 and y. count starts at lines_count
    // and is raised by one when the edge chains show one more long edge.
    int EdgeFilterImage(MinImg* dst, const MinImg* src, int& count) const;
    // Keeps one 255 per local maximum above gradient_threshold in each of the first
    // `rows` rows (first `width` columns); zero elsewhere.
    int NonMaxSupression(MinImg& img, int rows, int width) const;
    // Damps peaks packed closely between their neighbours in the row.
    int CarpetFilter(MinImg& img, int rows, int width) const;
};

// The line of the strongest cell of `hough`, the Hough image of `edges`; weight = the
// share of a fully bright line across edges' width.
Line LineFromHoughImage0(const MinImg* hough, const MinImg* edges);

// Strip search in `region` of image; data's image and lines are replaced (lines in full
// image pixels, unit normals), its region is left to the caller (LineData::Assign).
// Throws std::invalid_argument "Bad image region." when the region is not inside image.
int FindLinesInRect(const MinImg* image, nq::rect2<int> region, const LineFinderSettings& settings, LineData& data,
                    bool vertical, double side_gap);

}  // namespace nq::refinder

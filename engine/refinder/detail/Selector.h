#pragma once
// Turns found lines into ranked quadrangle hypotheses of the document outline.

#include "engine/geometry/Geometry.h"
#include "engine/refinder/Configuration.h"
#include "engine/refinder/Line.h"
#include "engine/refinder/detail/Corner.h"
#include "engine/refinder/detail/LineData.h"
#include "engine/refinder/detail/QuadVariant.h"
#include "platform/minimg/MinImg.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace nq::refinder {

// The side ratios the general selection accepts: the card's window (1.54 to 1.65) and, for
// every expected size whose ratio (folded to 1 or more) lies outside it, that ratio within
// ratio_threshold. Configurations that expect only the card keep the card's window alone.
struct RatioWindows {
    explicit RatioWindows(const SelectorSettings& settings);
    bool Accepts(double ratio) const;
    std::vector<std::pair<double, double>> windows;
};

class Selector {
public:
    // parallel: the general selection may score its corner pairs on worker threads (the result
    // is the same).
    explicit Selector(const SelectorSettings& settings, bool parallel = false)
        : settings_(settings), parallel_(parallel) {}

    // Form matching: line_datas are the sides top, right, bottom, left (at least four; the
    // first four are used, fewer throw std::invalid_argument). Every corner combination is
    // kept; the score is adjusted by the expected side ratios. Best first.
    std::vector<QuadVariant> Process(std::vector<LineData>& line_datas, const nq::size2<int>& size) const;

    // General selection: lines[0] near-horizontal, lines[1] near-vertical, with their edge
    // profiles. Only candidates passing the fixed profile, ratio and area limits are kept,
    // best first. Any failure throws a plain std::exception.
    std::vector<QuadVariant> Process(const std::vector<std::vector<Line>>& lines,
                                     const std::vector<std::vector<std::vector<uint8_t>>>& line_scores,
                                     const nq::size2<int>& size, double scale) const;

private:
    SelectorSettings settings_;
    bool parallel_ = false;
};

// All |lines1| · |lines2| intersections, lines1-major; none is rejected.
std::vector<Corner> GetCornerSet(std::vector<Line> lines1, std::vector<Line> lines2);

// Quads of every top-left and bottom-right corner pair, scored by the mean line weight less
// the edges running on past the corners (reach pixels of the scaled image); best first.
std::vector<QuadVariant> GetQuadSet(const std::vector<Corner>& top_left, const std::vector<Corner>& bottom_right,
                                    const std::vector<LineData>& line_datas, double reach);

// Mean, over `length` columns (rows) walked from one beyond `start` in the direction of
// `step`, of the largest value within half_width rows (columns) of the line. -1 for an
// unusable image or arguments.
float SumHorizontalLinePixels(const Line& line, const MinImg* image, int half_width, int start, int step, int length);
float SumVerticalLinePixels(const Line& line, const MinImg* image, int half_width, int start, int step, int length);

// Appends to pass, from pass[count] on, row + v for each v < n with ax < x[v], ay < y[v],
// overshoot[v] + bottom_right[v] + bottom_left at most limit and bit v of the bit set `usable`
// (bit v % 64 of word v / 64), in order of v; returns the new count. pass must have room for
// three entries past the last one appended. `vectorised`: four corners at a time where the
// processor has AVX2 and the vector paths are on (platform/simd; the same entries).
size_t GatherPairs(const double* x, const double* y, const int64_t* overshoot, const int64_t* bottom_right,
                   int64_t bottom_left, const uint64_t* usable, size_t n, double ax, double ay, int64_t limit,
                   uint32_t row, uint32_t* pass, size_t count, bool vectorised = true);

// Running sums and running zero counts of the Otsu-binarised profiles, per family and line.
// Kit failures throw std::runtime_error.
void ComputeScores(const std::vector<std::vector<std::vector<uint8_t>>>& line_scores,
                   std::vector<std::vector<std::vector<int64_t>>>& score_sums,
                   std::vector<std::vector<std::vector<int32_t>>>& zero_counts);

}  // namespace nq::refinder

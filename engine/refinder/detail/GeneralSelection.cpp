// The general selection: every pair of corners of two line families, kept only when the edge
// profiles under the four sides, the restored aspect ratio and the area pass fixed limits.
#include "engine/refinder/detail/PairScoring.h"
#include "engine/refinder/detail/Selector.h"
#include "engine/utils/ParallelFor.h"
#include "engine/utils/ThrowIfCallFailed.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace nq::refinder::pairs {
namespace {

void CheckInputs(const std::vector<std::vector<Line>>& lines,
                 const std::vector<std::vector<std::vector<uint8_t>>>& line_scores, const nq::size2<int>& size) {
    if (lines.size() < 2 || line_scores.size() < 2) throw std::invalid_argument("Two line families are needed.");
    if (size.width <= 0 || size.height <= 0) throw std::invalid_argument("Empty image size.");
    for (int o = 0; o < 2; ++o) {
        if (line_scores[o].size() < lines[o].size()) throw std::invalid_argument("A line has no profile.");
        const size_t need = static_cast<size_t>(o == 0 ? size.width : size.height);
        for (size_t k = 0; k < lines[o].size(); ++k)
            if (line_scores[o][k].size() < need) throw std::invalid_argument("A profile is shorter than the image.");
    }
}

static_assert(kMaxPenalty == 1100, "the overshoot filter below is written for an integer limit");
constexpr int64_t kMaxOvershoot = 1100;

// The pairs of one selection, scored a block of top-left corners at a time.
//
// Most pairs fail the first requirement (b right of and below a) or the overshoot limit: both are
// tested on packed values before the pair is looked at, without a branch, the passing corners
// gathered in order. A pair's overshoot is a's at its top-left, b's at its bottom-right, and those
// of the crossings of a's top line with b's right one and of b's bottom line with a's left one;
// integers, so their sum against the limit decides as the pair test's does. Corner j lies on line
// j / verticals of family 0 and line j % verticals of family 1 (GetCornerSet's order), so b is
// walked line by line of family 0: a line whose every corner lies at or above a, or whose crossing
// with a's left line alone overshoots, holds no b.
//
// A pair's four sides each depend on three of its four lines, so they are measured once for every
// such triple instead of once a pair: the bottom side (on line h2 of family 0, from its crossing
// with a's left line v1 to b) for each v1, h2, v2 by MeasureBottoms; the right side (on b's line
// v2 of family 1, from its crossing with a's top line h1 to b) for each h2, v2 of one h1 when a
// block reaches h1; the top and left sides for each top-left corner. A side's own limits
// (Possible) are kept as bit sets over the corners of a line of family 0, so the gathering drops
// their pairs too.
class PairSearch {
public:
    PairSearch(const PairScoring& scoring, const std::vector<Corner>& corners, size_t horizontals, size_t verticals)
        : scoring_(scoring),
          corners_(corners),
          horizontals_(horizontals),
          verticals_(verticals),
          words_((verticals + 63) / 64),
          lowest_(horizontals, -std::numeric_limits<double>::infinity()) {
        points_.reserve(corners.size());
        for (const Corner& c : corners) points_.push_back(scoring.Indexed(c.point, c.index1, c.index2));
        xs_.reserve(corners.size());
        ys_.reserve(corners.size());
        bottom_rights_.reserve(corners.size());
        for (size_t j = 0; j < corners.size(); ++j) {
            xs_.push_back(corners[j].point.x), ys_.push_back(corners[j].point.y);
            bottom_rights_.push_back(points_[j].overshoot[2]);
            // NaN compares false, so a line of NaN points stays at minus infinity and is skipped,
            // as each of its pairs would fail.
            lowest_[j / verticals] = std::max(lowest_[j / verticals], corners[j].point.y);
        }
    }

    size_t corners() const { return corners_.size(); }

    // The bottom side of every v1, h2, v2 and its bit.
    void MeasureBottoms() {
        bottoms_.resize(verticals_ * corners_.size());
        bottom_bits_.assign(verticals_ * horizontals_ * words_, 0);
        for (size_t v1 = 0; v1 < verticals_; ++v1)
            for (size_t h2 = 0; h2 < horizontals_; ++h2) {
                const auto [sums_row, zeros_row] = ProfileRows(0, h2);
                const int from = scoring_.Crossing(h2, v1).x;
                Side* row = bottoms_.data() + (v1 * horizontals_ + h2) * verticals_;
                for (size_t v2 = 0; v2 < verticals_; ++v2)
                    row[v2] = MeasureSide(sums_row, zeros_row, from, points_[h2 * verticals_ + v2].x);
                SetBits(bottom_bits_.data() + (v1 * horizontals_ + h2) * words_, verticals_,
                        [&](size_t v2) { return Possible(row[v2]); });
            }
    }

    // The accepted pairs of top-left corners begin to end, in pair order.
    void ScoreBlock(size_t begin, size_t end, std::vector<QuadVariant>& out) const {
        const PairScoring& scoring = scoring_;
        const std::vector<Corner>& corners = corners_;
        const std::vector<PairScoring::Point>& points = points_;
        const size_t horizontals = horizontals_, verticals = verticals_, words = words_;
        const double* x = xs_.data();
        const double* y = ys_.data();
        const int64_t* br = bottom_rights_.data();
        std::vector<uint32_t> passing(corners.size() + 3);
        std::vector<int64_t> top_rights(verticals);
        std::vector<Side> rights(corners.size()), tops(verticals), lefts(horizontals);
        std::vector<uint64_t> right_bits(horizontals * words), top_bits(words), row_bits(words);
        size_t rights_of = horizontals;  // the top line `rights` was measured for
        uint32_t* pass = passing.data();
        int64_t* tr = top_rights.data();
        for (size_t i = begin; i < end; ++i) {
            const Corner& a = corners[i];
            const PairScoring::Point& ta = points[i];
            const size_t h1 = a.index1, v1 = a.index2;
            if (rights_of != h1) {
                rights_of = h1;
                for (size_t v2 = 0; v2 < verticals; ++v2) {
                    const auto [sums_row, zeros_row] = ProfileRows(1, v2);
                    const int from = scoring.Crossing(h1, v2).y;
                    for (size_t h2 = 0; h2 < horizontals; ++h2)
                        rights[h2 * verticals + v2] =
                            MeasureSide(sums_row, zeros_row, from, points[h2 * verticals + v2].y);
                }
                std::fill(right_bits.begin(), right_bits.end(), 0);
                for (size_t h2 = 0; h2 < horizontals; ++h2)
                    SetBits(right_bits.data() + h2 * words, verticals,
                            [&](size_t v2) { return Possible(rights[h2 * verticals + v2]); });
            }
            {
                const auto [sums_row, zeros_row] = ProfileRows(0, h1);
                for (size_t v2 = 0; v2 < verticals; ++v2)
                    tops[v2] = MeasureSide(sums_row, zeros_row, ta.x, scoring.Crossing(h1, v2).x);
                std::fill(top_bits.begin(), top_bits.end(), 0);
                SetBits(top_bits.data(), verticals, [&](size_t v2) { return Possible(tops[v2]); });
            }
            {
                const auto [sums_row, zeros_row] = ProfileRows(1, v1);
                for (size_t h2 = 0; h2 < horizontals; ++h2)
                    lefts[h2] = MeasureSide(sums_row, zeros_row, ta.y, scoring.Crossing(h2, v1).y);
            }
            for (size_t k = 0; k < verticals; ++k) tr[k] = scoring.Crossing(h1, k).overshoot[1] + ta.overshoot[0];
            const double ax = x[i], ay = y[i];
            const uint64_t* bottoms_bits_of = bottom_bits_.data() + v1 * horizontals * words;
            size_t count = 0;
            for (size_t h = 0; h < horizontals; ++h) {
                const int64_t bl = scoring.Crossing(h, v1).overshoot[3];
                if (!(ay < lowest_[h]) || bl > kMaxOvershoot || !Possible(lefts[h])) continue;
                uint64_t any = 0;
                for (size_t w = 0; w < words; ++w)
                    any |= row_bits[w] = top_bits[w] & bottoms_bits_of[h * words + w] & right_bits[h * words + w];
                if (!any) continue;
                const size_t row = h * verticals;
                count = GatherPairs(x + row, y + row, tr, br + row, bl, row_bits.data(), verticals, ax, ay,
                                    kMaxOvershoot, static_cast<uint32_t>(row), pass, count);
            }
            const Side* bottoms_of = bottoms_.data() + v1 * corners.size();
            for (size_t k = 0; k < count; ++k) {
                const size_t j = pass[k];
                const Corner& b = corners[j];
                if (std::optional<QuadVariant> q = ScoreCornerPair(scoring, a, ta, b, points[j], tops[b.index2],
                                                                   bottoms_of[j], rights[j], lefts[b.index1]))
                    out.push_back(*q);
            }
        }
    }

private:
    std::pair<const int64_t*, const int32_t*> ProfileRows(int o, size_t k) const {
        return std::pair{scoring_.sum_rows[o][k], scoring_.zero_rows[o][k]};
    }

    template <class Possible>
    static void SetBits(uint64_t* bits, size_t count, Possible possible) {
        for (size_t v = 0; v < count; ++v)
            if (possible(v)) bits[v / 64] |= uint64_t{1} << (v % 64);
    }

    const PairScoring& scoring_;
    const std::vector<Corner>& corners_;
    const size_t horizontals_, verticals_, words_;
    std::vector<PairScoring::Point> points_;
    std::vector<double> xs_, ys_, lowest_;
    std::vector<int64_t> bottom_rights_;
    std::vector<Side> bottoms_;
    std::vector<uint64_t> bottom_bits_;
};

// Every block's pairs, the blocks joined in order, so the candidates keep the pair order however
// they ran; on worker threads when asked and the corners are many.
std::vector<QuadVariant> ScoreBlocks(const PairSearch& search, bool parallel) {
    constexpr size_t kBlocks = 8;
    constexpr size_t kMinParallelCorners = 64;
    const size_t corners = search.corners();
    std::vector<QuadVariant> accepted;
    if (!parallel || corners < kMinParallelCorners) {
        search.ScoreBlock(0, corners, accepted);
        return accepted;
    }
    std::vector<std::vector<QuadVariant>> blocks(kBlocks);
    const size_t per = (corners + kBlocks - 1) / kBlocks;
    nq::utils::RunTogether(kBlocks, [&](size_t b) {
        search.ScoreBlock(std::min(b * per, corners), std::min((b + 1) * per, corners), blocks[b]);
    });
    for (auto& block : blocks) accepted.insert(accepted.end(), block.begin(), block.end());
    return accepted;
}

}  // namespace
}  // namespace nq::refinder::pairs

namespace nq::refinder {

RatioWindows::RatioWindows(const SelectorSettings& settings) {
    windows.push_back({pairs::kMinRatio, pairs::kMaxRatio});
    for (const nq::size2<int>& s : settings.expected_sizes()) {
        if (s.width <= 0 || s.height <= 0) continue;
        double r = double(s.width) / s.height;
        if (r < 1) r = 1 / r;
        if (r >= pairs::kMinRatio && r <= pairs::kMaxRatio) continue;
        windows.push_back({std::max(1.0, r - settings.ratio_threshold), r + settings.ratio_threshold});
    }
}

bool RatioWindows::Accepts(double ratio) const {
    for (const auto& [lo, hi] : windows)
        if (ratio >= lo && ratio <= hi) return true;
    return false;
}

void ComputeScores(const std::vector<std::vector<std::vector<uint8_t>>>& line_scores,
                   std::vector<std::vector<std::vector<int64_t>>>& score_sums,
                   std::vector<std::vector<std::vector<int32_t>>>& zero_counts) {
    score_sums.assign(line_scores.size(), {});
    zero_counts.assign(line_scores.size(), {});
    for (size_t o = 0; o < line_scores.size(); ++o) {
        for (const std::vector<uint8_t>& line_score : line_scores[o]) {
            const int len = static_cast<int>(line_score.size());
            std::vector<int64_t> sums(line_score.size());
            int64_t running = 0;
            for (size_t i = 0; i < line_score.size(); ++i) sums[i] = running += line_score[i];

            MinImg line_img, binarized;
            std::vector<uint8_t> line_zeros(line_score.size(), 0);
            NQ_THROW_IF_CALL_FAILED(
                WrapSolidBufferWithMinImage(&line_img, (void*)line_score.data(), len, 1, 1, TYP_UINT8));
            NQ_THROW_IF_CALL_FAILED(
                WrapSolidBufferWithMinImage(&binarized, (void*)line_zeros.data(), len, 1, 1, TYP_UINT8));
            NQ_THROW_IF_CALL_FAILED(BinarizeOtsuImage(&binarized, &line_img, false));

            // A profile with no bright index at all counts as free of gaps.
            const bool any = std::any_of(line_zeros.begin(), line_zeros.end(), [](uint8_t v) { return v != 0; });
            std::vector<int32_t> zeros(line_score.size(), 0);
            int32_t count = 0;
            if (any)
                for (size_t i = 0; i < line_zeros.size(); ++i) zeros[i] = count += line_zeros[i] == 0 ? 1 : 0;
            score_sums[o].push_back(std::move(sums));
            zero_counts[o].push_back(std::move(zeros));
        }
    }
}

std::vector<QuadVariant> Selector::Process(const std::vector<std::vector<Line>>& lines,
                                           const std::vector<std::vector<std::vector<uint8_t>>>& line_scores,
                                           const nq::size2<int>& size, double /*scale: diagnostics only*/) const {
    using namespace pairs;
    try {
        CheckInputs(lines, line_scores, size);
        const std::vector<Corner> corners = GetCornerSet(lines[0], lines[1]);
        std::vector<std::vector<std::vector<int64_t>>> sums;
        std::vector<std::vector<std::vector<int32_t>>> zeros;
        ComputeScores(line_scores, sums, zeros);
        PairScoring scoring{sums, zeros, size, settings_};
        scoring.Cross(corners, lines[0].size(), lines[1].size());
        PairSearch search(scoring, corners, lines[0].size(), lines[1].size());
        search.MeasureBottoms();
        std::vector<QuadVariant> accepted = ScoreBlocks(search, parallel_);
        std::stable_sort(accepted.begin(), accepted.end());
        return accepted;
    } catch (const std::exception&) {
        // The solver only needs to know that the selection failed.
        throw std::exception();
    }
}

}  // namespace nq::refinder

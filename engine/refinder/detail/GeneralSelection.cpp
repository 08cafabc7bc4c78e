// The general overload of the selector: every pair of corners of two line families, kept
// only when the edge profiles under the four sides, the restored aspect ratio and the area
// pass fixed limits.
#include "engine/refinder/detail/Perspective.h"
#include "engine/refinder/detail/Selector.h"
#include "engine/utils/ThrowIfCallFailed.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <stdexcept>

namespace nq::refinder {
namespace {

// Limits of the candidate filter, in edge-profile units (0..255 per index).
constexpr double kMinPerimeter = 5000;
constexpr int64_t kMaxZeros = 640;
constexpr double kMaxSideRelZeros = 0.9;
constexpr double kMaxRelZeros = 2.5;
constexpr int kOvershoot = 10;
constexpr double kMaxPenalty = 1100;
constexpr double kFocalFactor = 0.9;
constexpr double kMinRatio = 1.54;
constexpr double kMaxRatio = 1.65;
constexpr double kSmallShare = 0.35;

int RoundHalfAway(double v) { return v > 0 ? static_cast<int>(v + 0.5) : static_cast<int>(v - 0.5); }

template <class T>
int64_t Segment(const std::vector<T>& table, int i, int j) {
    return std::llabs(static_cast<long long>(table[j]) - static_cast<long long>(table[i]));
}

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

}  // namespace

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
                WrapSolidBufferWithMinImage(&line_img, (void*) line_score.data(), len, 1, 1, TYP_UINT8));
            NQ_THROW_IF_CALL_FAILED(
                WrapSolidBufferWithMinImage(&binarized, (void*) line_zeros.data(), len, 1, 1, TYP_UINT8));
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
    try {
        CheckInputs(lines, line_scores, size);
        const std::vector<Corner> corners = GetCornerSet(lines[0], lines[1]);
        std::vector<std::vector<std::vector<int64_t>>> sums;
        std::vector<std::vector<std::vector<int32_t>>> zeros;
        ComputeScores(line_scores, sums, zeros);

        const int w = size.width, h = size.height;
        const auto px = [&](double x) { return RoundHalfAway(std::clamp(x, 0.0, double(w - 1))); };
        const auto py = [&](double y) { return RoundHalfAway(std::clamp(y, 0.0, double(h - 1))); };
        const double small_limit = 1 / (kSmallShare * kSmallShare);
        const double image_area2 = static_cast<double>(2LL * w * h);

        std::vector<QuadVariant> accepted;
        for (const Corner& a : corners) {
            for (const Corner& b : corners) {
                const nq::pnt2<double> tl = a.point, br = b.point;
                if (!(tl.x < br.x && tl.y < br.y)) continue;
                const nq::pnt2<double> tr = IntersectLines(a.line1, b.line2);
                const nq::pnt2<double> bl = IntersectLines(b.line1, a.line2);
                if (!(std::abs(tl.x - tr.x) > 1 && std::abs(bl.x - br.x) > 1 && std::abs(tl.y - bl.y) > 1 &&
                      std::abs(tr.y - br.y) > 1))
                    continue;
                const int tlx = px(tl.x), trx = px(tr.x), blx = px(bl.x), brx = px(br.x);
                const int tly = py(tl.y), try_ = py(tr.y), bly = py(bl.y), bry = py(br.y);
                const int top_span = std::abs(trx - tlx), bot_span = std::abs(brx - blx);
                const int rgt_span = std::abs(bry - try_), lft_span = std::abs(bly - tly);
                if (top_span < 2 || bot_span < 2 || rgt_span < 2 || lft_span < 2) continue;

                const auto& top_s = sums[0][a.index1];
                const auto& bot_s = sums[0][b.index1];
                const auto& rgt_s = sums[1][b.index2];
                const auto& lft_s = sums[1][a.index2];
                const int64_t top_w = Segment(top_s, tlx, trx), bot_w = Segment(bot_s, blx, brx);
                const int64_t rgt_w = Segment(rgt_s, try_, bry), lft_w = Segment(lft_s, tly, bly);
                const double perimeter = double(top_w + bot_w + rgt_w + lft_w);
                if (!(perimeter >= kMinPerimeter)) continue;

                const int64_t top_zeros = Segment(zeros[0][a.index1], tlx, trx);
                const int64_t bot_zeros = Segment(zeros[0][b.index1], blx, brx);
                const int64_t rgt_zeros = Segment(zeros[1][b.index2], try_, bry);
                const int64_t lft_zeros = Segment(zeros[1][a.index2], tly, bly);
                if (top_zeros + bot_zeros + rgt_zeros + lft_zeros > kMaxZeros) continue;

                const double top_rel_zeros = double(top_zeros) / top_span;
                const double bot_rel_zeros = double(bot_zeros) / bot_span;
                const double rgt_rel_zeros = double(rgt_zeros) / rgt_span;
                const double lft_rel_zeros = double(lft_zeros) / lft_span;
                if (top_rel_zeros > kMaxSideRelZeros || bot_rel_zeros > kMaxSideRelZeros ||
                    rgt_rel_zeros > kMaxSideRelZeros || lft_rel_zeros > kMaxSideRelZeros)
                    continue;
                const double rel_zeros = top_rel_zeros + bot_rel_zeros + rgt_rel_zeros + lft_rel_zeros;
                if (rel_zeros > kMaxRelZeros) continue;

                const int64_t tr_pen_hor = Segment(top_s, trx, std::min(trx + kOvershoot, w - 1));
                const int64_t br_pen_hor = Segment(bot_s, brx, std::min(brx + kOvershoot, w - 1));
                const int64_t tl_pen_hor = Segment(top_s, std::max(tlx - kOvershoot, 0), tlx);
                const int64_t bl_pen_hor = Segment(bot_s, std::max(blx - kOvershoot, 0), blx);
                const int64_t tr_pen_ver = Segment(rgt_s, std::max(try_ - kOvershoot, 0), try_);
                const int64_t br_pen_ver = Segment(rgt_s, bry, std::min(bry + kOvershoot, h - 1));
                const int64_t tl_pen_ver = Segment(lft_s, std::max(tly - kOvershoot, 0), tly);
                const int64_t bl_pen_ver = Segment(lft_s, bly, std::min(bly + kOvershoot, h - 1));
                const double penalty = double(tr_pen_hor + br_pen_hor + tl_pen_hor + bl_pen_hor + tr_pen_ver +
                                              br_pen_ver + tl_pen_ver + bl_pen_ver);
                if (penalty > kMaxPenalty) continue;

                const nq::quad2<double> quad(tl, tr, br, bl);
                const double r = ComputePerspectiveRatio(size, quad, kFocalFactor);
                const double ratio = r > 1 ? r : 1 / r;
                double weight = perimeter / (1 + rel_zeros) - penalty;
                if (!(ratio >= kMinRatio && ratio <= kMaxRatio)) continue;

                double cosangle = 0;
                if (settings_.perspective_cosangle_delta > 0) {
                    cosangle = ComputePerspectiveCosAngle(size, quad);
                    if (!(std::abs(cosangle) <= settings_.perspective_cosangle_delta)) continue;
                }
                if (!(weight > 0)) continue;

                const double cross = (br.x - tl.x) * (bl.y - tr.y) - (br.y - tl.y) * (bl.x - tr.x);
                const double k = image_area2 / std::abs(cross);
                if (k >= small_limit) weight = weight * (1 - k / 100);
                if (!(weight > 0)) continue;

                accepted.push_back(QuadVariant{quad, weight, ratio, cosangle});
            }
        }
        std::stable_sort(accepted.begin(), accepted.end());
        return accepted;
    } catch (const std::exception&) {
        // The solver only needs to know that the selection failed.
        throw std::exception();
    }
}

}  // namespace nq::refinder

// The general selection's candidates ordered by their evidence: the selection's own candidates,
// their fitted variants, region and closed-contour outlines, then what no document looks like
// dropped and a board's rim looked through.
#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/detail/EvidenceSteps.h"
#include "engine/refinder/detail/EvidenceTuning.h"
#include "engine/refinder/detail/Perspective.h"
#include "engine/refinder/detail/Selector.h"
#include "engine/utils/ParallelFor.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace nq::refinder::evidence {
namespace {

using namespace plane;
using nq::utils::ForEachIndex;

// Candidates measured per task when the measurements run in parallel.
constexpr size_t kMeasureBlock = 32;

// The order key of a candidate with the given evidence and selection weight relative to the
// selection's best.
double Rank(double quality, double relative_weight, bool card_only) {
    if (card_only) return std::min(quality, kCardEvidenceCap) + kCardSelectionWeight * relative_weight;
    return quality + kSelectionWeight * relative_weight;
}

// One ranking: the outlines kept so far (`ranked_`) beside their evidence (`shown_`), each step
// adding or dropping some.
class Ranking {
public:
    Ranking(const GreyImage& grey, const std::vector<QuadVariant>& selected, const SelectorSettings& settings,
            bool parallel)
        : grey_(grey),
          selected_(selected),
          settings_(settings),
          parallel_(parallel),
          size_(grey.width, grey.height),
          ratios_(settings),
          card_only_(ratios_.windows.size() == 1),
          inside_(card_only_ ? kOffset : kDocumentOffset),
          best_weight_(!selected.empty() && selected.front().score > 0 ? selected.front().score : 1),
          frame_(double(grey.width) * grey.height) {}

    bool card_only() const { return card_only_; }

    // The selection's candidates that show a document's evidence, in the selection's order.
    void MeasureSelection() {
        const size_t to_measure = std::min(selected_.size(), card_only_ ? kMeasured : kMeasuredDocuments);
        std::vector<QuadEvidence> first(to_measure);
        ForEachIndex(to_measure, parallel_, kMeasureBlock, [&](size_t i) {
            first[i] = MeasureQuad(grey_, selected_[i].quad, inside_, false, !card_only_, kMinQuality);
        });
        for (size_t i = 0; i < to_measure; ++i) {
            const QuadVariant& v = selected_[i];
            const QuadEvidence& e = first[i];
            const double quality = e.quality;
            if (quality < kMinQuality || !e.document) continue;
            measured_.push_back(i);
            Keep(v, Rank(quality, v.score / best_weight_, card_only_), e);
        }
    }

    // The selection's first measured candidates and, for documents of several kinds, those with
    // the best evidence, with their sides fitted: the variants that show more evidence.
    void FitSidesOfBest() {
        std::vector<size_t> to_fit(measured_.size());
        for (size_t i = 0; i < to_fit.size(); ++i) to_fit[i] = i;
        if (!card_only_) {
            std::stable_sort(to_fit.begin(), to_fit.end(),
                             [&](size_t a, size_t b) { return ranked_[a].score > ranked_[b].score; });
            // The selection repeats candidates; each is fitted once.
            const auto same = [&](size_t a, size_t b) { return ranked_[a].quad == ranked_[b].quad; };
            to_fit.erase(std::unique(to_fit.begin(), to_fit.end(), same), to_fit.end());
        }
        if (to_fit.size() > kFitted + 1) to_fit.resize(kFitted + 1);
        // Each candidate's fitted variants that are kept, per polarity; joined in order below.
        struct Fitted {
            bool kept[2] = {false, false};
            QuadVariant variant[2];
            QuadEvidence evidence[2];
        };
        std::vector<Fitted> fitted_variants(to_fit.size());
        ForEachIndex(to_fit.size(), parallel_, 1, [&](size_t j) {
            const size_t i = to_fit[j];
            const QuadVariant& v = selected_[measured_[i]];
            const double quality = shown_[i].quality;
            nq::quad2<double> fits[2];
            const int fitted = FitBothSides(grey_, v.quad, kFitReach, fits);
            for (int p = 0; p < 2; ++p) {
                if (!(fitted & (1 << p))) continue;
                const nq::quad2<double>& f = fits[p];
                const QuadEvidence fe = MeasureQuad(grey_, f, inside_, false, !card_only_);
                const double fitted_quality = fe.quality;
                if (fitted_quality < quality + kFitGain || !fe.document) continue;
                double ratio = 0, cosangle = 0;
                if (!Shaped(f, ratio, cosangle)) continue;
                Fitted& out = fitted_variants[j];
                out.kept[p] = true;
                out.variant[p] =
                    QuadVariant{f, Rank(fitted_quality, v.score / best_weight_, card_only_), ratio, cosangle};
                out.evidence[p] = fe;
            }
        });
        for (const Fitted& f : fitted_variants)
            for (int p = 0; p < 2; ++p)
                if (f.kept[p]) ranked_.push_back(f.variant[p]), shown_.push_back(f.evidence[p]);
    }

    // Documents of several kinds: bright regions' and edge regions' outlines too, each at its best
    // variant.
    void AddRegionOutlines() {
        std::vector<nq::quad2<double>> regions = RegionOutlines(grey_);
        const std::vector<nq::quad2<double>> edged = EdgeRegionOutlines(grey_);
        regions.insert(regions.end(), edged.begin(), edged.end());
        std::vector<nq::quad2<double>> best_quads;
        std::vector<QuadEvidence> best_evidence;
        BestOfAll(regions, best_quads, best_evidence);
        for (size_t i = 0; i < regions.size(); ++i) {
            const nq::quad2<double>& q = best_quads[i];
            const QuadEvidence& e = best_evidence[i];
            if (e.quality < kMinQuality || !e.document) continue;
            double ratio = 0, cosangle = 0;
            if (!Shaped(q, ratio, cosangle)) continue;
            Keep(QuadVariant{q, 0, ratio, cosangle}, Rank(e.quality, kRegionWeight, false), e);
        }
    }

    // Documents of several kinds: closed edge contours, ranked by their evidence when their sides
    // show it; the largest document-shaped one whose sides do not is returned, to be kept after
    // all others.
    std::optional<QuadVariant> AddClosedContours(const std::vector<nq::quad2<double>>& contours) {
        std::optional<QuadVariant> closed;
        std::vector<nq::quad2<double>> best_quads;
        std::vector<QuadEvidence> best_evidence;
        BestOfAll(contours, best_quads, best_evidence);
        for (size_t i = 0; i < contours.size(); ++i) {
            const nq::quad2<double>& contour = contours[i];
            const nq::quad2<double>& q = best_quads[i];
            const QuadEvidence& e = best_evidence[i];
            double ratio = 0, cosangle = 0;
            if (e.quality >= kMinDocumentQuality && e.document && Shaped(q, ratio, cosangle))
                Keep(QuadVariant{q, 0, ratio, cosangle}, Rank(e.quality, kRegionWeight, false), e);
            else if (!closed && Shaped(contour, ratio, cosangle))
                closed = QuadVariant{contour, std::abs(SignedArea(contour)) / frame_, ratio, cosangle};
        }
        return closed;
    }

    // The outlines that look like no document dropped, the rest best first.
    void DropNonDocuments() {
        std::vector<char> dropped(ranked_.size());
        ForEachIndex(ranked_.size(), parallel_, kMeasureBlock / 4,
                     [&](size_t i) { dropped[i] = NoDocument(ranked_[i], shown_[i]); });
        size_t kept = 0;
        for (size_t i = 0; i < ranked_.size(); ++i)
            if (!dropped[i]) ranked_[kept++] = ranked_[i];
        ranked_.resize(kept);
        std::stable_sort(ranked_.begin(), ranked_.end());
        // A card search: rows and columns of like cells are no card (keys, tiles, a calendar); the
        // first kGridLooks outlines at most are looked into (a look takes about 70 microseconds).
        for (int look = 0;
             card_only_ && look < kGridLooks && !ranked_.empty() && ShowsAGrid(grey_, ranked_.front().quad); ++look)
            ranked_.erase(ranked_.begin());
    }

    // Documents of several kinds: the best outline may be a board's rim around its sheet, which
    // then goes first at the same score.
    void LookWithinRim() {
        if (ranked_.empty()) return;
        nq::quad2<double> q;
        QuadEvidence e;
        double ratio = 0, cosangle = 0;
        if (WithinRim(grey_, ranked_.front().quad, inside_, q, e) && Shaped(q, ratio, cosangle) &&
            std::abs(SignedArea(q)) >= kMinDocumentShare * frame_)
            ranked_.insert(ranked_.begin(), QuadVariant{q, ranked_.front().score, ratio, cosangle});
    }

    // A card search: the best outline may have a side on a seam beside the card, whose own edge
    // then goes first at the same score.
    void LookBesideSeam() {
        if (ranked_.empty()) return;
        nq::quad2<double> q;
        QuadEvidence e;
        double ratio = 0, cosangle = 0;
        if (BesideSeam(grey_, ranked_.front().quad, q, e) && Shaped(q, ratio, cosangle))
            ranked_.insert(ranked_.begin(), QuadVariant{q, ranked_.front().score, ratio, cosangle});
    }

    // A card search: the best outline may lie inside the card (below its name band, beside its
    // photo block), whose outer boundary then goes first at the same score.
    void LookOutward() {
        if (ranked_.empty()) return;
        nq::quad2<double> q;
        QuadEvidence e;
        double ratio = 0, cosangle = 0;
        if (OuterBoundary(grey_, ranked_.front().quad, q, e) && Shaped(q, ratio, cosangle))
            ranked_.insert(ranked_.begin(), QuadVariant{q, ranked_.front().score, ratio, cosangle});
    }

    std::vector<QuadVariant> Take() { return std::move(ranked_); }

private:
    void Keep(QuadVariant v, double score, const QuadEvidence& e) {
        v.score = score;
        ranked_.push_back(v);
        shown_.push_back(e);
    }

    // The side ratio and angle the selection asks for; false when q has neither.
    bool Shaped(const nq::quad2<double>& q, double& ratio, double& cosangle) const {
        const double r = ComputePerspectiveRatio(size_, q, 0.9);
        ratio = r > 1 ? r : 1 / r;
        if (!ratios_.Accepts(ratio)) return false;
        cosangle = 0;
        if (settings_.perspective_cosangle_delta > 0) {
            cosangle = ComputePerspectiveCosAngle(size_, q);
            if (!(std::abs(cosangle) <= settings_.perspective_cosangle_delta)) return false;
        }
        return true;
    }

    // An outline as found, moved a pixel or two (a region's hull lies inside or outside the edge
    // that bounds it) and fitted to an edge of either polarity: the one with the best evidence.
    void BestOf(const nq::quad2<double>& region, nq::quad2<double>& q, QuadEvidence& e) const {
        q = region;
        e = MeasureQuad(grey_, q, inside_, false, !card_only_);
        for (double d : kRegionGrowth) {
            nq::quad2<double> g = region;
            if (d != 0 && !Grow(g, d)) continue;
            const QuadEvidence ge = MeasureQuad(grey_, g, inside_, false, !card_only_);
            if (ge.quality > e.quality) q = g, e = ge;
            nq::quad2<double> fits[2];
            const int fitted = FitBothSides(grey_, g, kFitReach, fits);
            for (int p = 0; p < 2; ++p) {
                if (!(fitted & (1 << p))) continue;
                const nq::quad2<double>& f = fits[p];
                const QuadEvidence fe = MeasureQuad(grey_, f, inside_, false, !card_only_);
                if (fe.document && (!e.document || fe.quality > e.quality)) q = f, e = fe;
            }
        }
    }

    // Each outline's best variant, found for all outlines at once and taken in order.
    void BestOfAll(const std::vector<nq::quad2<double>>& outlines, std::vector<nq::quad2<double>>& qs,
                   std::vector<QuadEvidence>& es) const {
        qs.assign(outlines.size(), {});
        es.assign(outlines.size(), {});
        ForEachIndex(outlines.size(), parallel_, 1, [&](size_t i) { BestOf(outlines[i], qs[i], es[i]); });
    }

    // What no document looks like, beyond too little evidence: for documents of several kinds
    // too small a share of the frame; for a card sides along lines rather than edges, less than
    // kMinCardQuality, or one side without its edge while the others show a clear one (a brick
    // in a wall, a key, a chip; a low-contrast card's sides are all faint).
    bool NoDocument(const QuadVariant& v, const QuadEvidence& e) const {
        const double area = std::abs(SignedArea(v.quad));
        if (!card_only_) return area < kMinDocumentShare * frame_ || e.quality < kMinDocumentQuality;
        if (e.quality < kMinCardQuality) return true;
        const QuadEvidence seen = MeasureQuad(grey_, v.quad, inside_, true);
        int lines_only = 0;
        for (const SideEvidence& side : seen.sides) lines_only += side.border < 0.5 && side.ridge >= kRidgeShare;
        if (lines_only >= kRidgeSides) return true;
        if (e.weakest_side < 0 || e.weakest >= kShownCredit * 0.8) return false;
        double others = 0;
        int n = 0;
        for (int k = 0; k < 4; ++k)
            if (k != e.weakest_side && e.sides[k].border < 0.5) others += std::abs(e.sides[k].contrast), ++n;
        return n > 0 && others >= kClearContrast * n;
    }

    const GreyImage& grey_;
    const std::vector<QuadVariant>& selected_;
    const SelectorSettings& settings_;
    const bool parallel_;
    const nq::size2<int> size_;
    const RatioWindows ratios_;
    const bool card_only_;
    const double inside_;
    const double best_weight_;
    const double frame_;
    std::vector<QuadVariant> ranked_;
    std::vector<QuadEvidence> shown_;  // each ranked outline's evidence
    std::vector<size_t> measured_;     // the selection's index of each outline MeasureSelection kept
};

}  // namespace
}  // namespace nq::refinder::evidence

namespace nq::refinder {

std::vector<QuadVariant> RankByEvidence(const GreyImage& grey, const std::vector<QuadVariant>& selected,
                                        const SelectorSettings& settings,
                                        const std::vector<nq::quad2<double>>& contours, bool parallel) {
    evidence::Ranking ranking(grey, selected, settings, parallel);
    ranking.MeasureSelection();
    ranking.FitSidesOfBest();
    std::optional<QuadVariant> closed;
    if (!ranking.card_only()) {
        ranking.AddRegionOutlines();
        closed = ranking.AddClosedContours(contours);
    }
    ranking.DropNonDocuments();
    if (!ranking.card_only())
        ranking.LookWithinRim();
    else
        ranking.LookOutward(), ranking.LookBesideSeam();
    std::vector<QuadVariant> ranked = ranking.Take();
    if (closed && closed->score >= evidence::kMinDocumentShare) ranked.push_back(*closed);
    return ranked;
}

}  // namespace nq::refinder

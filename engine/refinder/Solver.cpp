#include "engine/refinder/Solver.h"

#include "engine/image/ImageLoading.h"
#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/detail/EvidenceTuning.h"
#include "engine/refinder/detail/LineFinder.h"
#include "engine/refinder/detail/OwnedImage.h"
#include "engine/refinder/detail/QuadVariant.h"
#include "engine/refinder/detail/Selector.h"
#include "engine/refinder/detail/SolverDetail.h"
#include "engine/utils/ThrowIfCallFailed.h"

#include "engine/utils/ParallelFor.h"
#include "engine/utils/TaskGroup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

namespace nq::refinder {
namespace {

using detail::RoundHalfAway;

// Width and height units of the reference frame that pins are given in.
constexpr int kReferenceWidth = 4;
constexpr int kReferenceHeight = 3;

// The text a failed parallel side search reports; callers match on it.
constexpr const char* kSideSearchCall =
    "FindLinesInRect( &image, line_places[i], cfg.line_finder(), line_datas[i], i % 2 == 1, side_gaps[i])";
constexpr const char* kSideSearchCaller =
    "auto nq::refinder::MatchForm(std::vector<ResultVariant> &, std::vector<std::vector<Line> > &, const MinImg &, "
    "const std::vector<MinRect2d> &, const nq::refinder::Configuration &)::(anonymous "
    "class)::operator()(const tbb::blocked_range<size_t> &) const";
constexpr int kSideSearchLine = 212;

[[noreturn]] void ThrowSideSearchFailed(int status) {
    std::string message = "Call of [";
    message.append(kSideSearchCall).append("] from [").append(kSideSearchCaller).append(":");
    message.append(std::to_string(kSideSearchLine)).append("] failed with error ");
    message.append(nq::utils::StatusName(status));
    throw std::runtime_error(message);
}

nq::rect2<int> BoundingBox(const nq::rect2<int>& a, const nq::rect2<int>& b) {
    const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
    const int right = std::max(a.x + a.width, b.x + b.width), bottom = std::max(a.y + a.height, b.y + b.height);
    return {left, top, right - left, bottom - top};
}

// M1-M4: results and lines of one search into the outputs, kept best first and cut.
void Merge(std::vector<ResultVariant>& results, std::vector<std::vector<Line>>& lines, std::vector<ResultVariant> found,
           const std::vector<std::vector<Line>>& found_lines, double scale, int64_t variants_per_result) {
    for (ResultVariant& r : found)
        for (int k = 0; k < 4; ++k)
            r.quad[k] = {double(RoundHalfAway(r.quad[k].x * scale)), double(RoundHalfAway(r.quad[k].y * scale))};
    std::vector<std::vector<Line>> mapped = RescaleLines(found_lines, scale);
    results.insert(results.end(), found.begin(), found.end());
    for (auto& l : mapped) lines.push_back(std::move(l));
    std::stable_sort(results.begin(), results.end());
    const size_t keep = variants_per_result > 0 ? static_cast<size_t>(variants_per_result) : 0;
    if (results.size() > keep) results.resize(keep);
}

std::vector<ResultVariant> TakeVariants(const std::vector<QuadVariant>& quads, int64_t count, double threshold,
                                        bool always_accept) {
    std::vector<ResultVariant> out;
    for (const QuadVariant& q : quads) {
        if (static_cast<int64_t>(out.size()) >= count) break;
        out.push_back(ResultVariant{q.quad, q.score, q.ratio, always_accept || q.score > threshold});
    }
    return out;
}

// Closed edge contours of the frame at each of kContourSides pixels on its shorter side (once as
// it is, when smaller), in the scaled frame's pixels, largest first: a sheet's margin or a board's
// rim merges with its neighbours' edges at some scales and not at others.
constexpr int kContourSides[] = {320, 400, 480};

std::vector<nq::quad2<double>> FrameContours(const MinImg& frame, const MinImg& scaled) {
    const int m = std::min(frame.width, frame.height);
    std::vector<nq::quad2<double>> contours;
    for (const int side : kContourSides) {
        detail::OwnedImage fine;
        if (m > side) {
            const double s = double(m) / side;
            if (nq::utils::ResizeImage(
                    fine.get(), &frame,
                    nq::size2<int>(RoundHalfAway(frame.width / s), RoundHalfAway(frame.height / s))) < 0)
                continue;
        } else if (CloneMinImagePrototype(fine.get(), &frame) < 0 || CopyMinImage(fine.get(), &frame) < 0) {
            continue;
        }
        GreyImage grey;
        if (!fine.img.data || MakeContourGrey(fine.img, grey) != 0) continue;
        const double k = double(scaled.width) / grey.width;
        for (nq::quad2<double> q : ContourOutlines(grey, 0.05)) {
            for (int c = 0; c < 4; ++c) q[c] = {q[c].x * k, q[c].y * k};
            contours.push_back(q);
        }
        if (m <= side) break;
    }
    const auto area = [](const nq::quad2<double>& q) {
        double a = 0;
        for (int c = 0; c < 4; ++c) a += q[c].x * q[(c + 1) % 4].y - q[(c + 1) % 4].x * q[c].y;
        return std::abs(a);
    };
    std::stable_sort(contours.begin(), contours.end(),
                     [&](const nq::quad2<double>& a, const nq::quad2<double>& b) { return area(a) > area(b); });
    return contours;
}

// The slices of a line search across its long direction.
constexpr int kThirds = 3;

// The steps across each side of quad in grey, 1 and kBlurredFar pixels to either side, summed
// along it (signs kept); sides reaching beyond the frame there measure 0 and 0.
struct SideRamps {
    double near[4] = {}, far[4] = {};
};
SideRamps MeasureRamps(const GreyImage& grey, const nq::quad2<double>& quad) {
    SideRamps r;
    const double d = evidence::kBlurredFar;
    for (int k = 0; k < 4; ++k) {
        const nq::pnt2<double> a = quad[k], b = quad[(k + 1) % 4];
        const double len = std::hypot(b.x - a.x, b.y - a.y);
        if (len <= 0) continue;
        const double nx = -(b.y - a.y) / len, ny = (b.x - a.x) / len;
        int n = 0;
        for (int i = 0; i < kSideSamples; ++i) {
            const double t = 0.1 + 0.8 * i / (kSideSamples - 1);
            const double x = a.x + (b.x - a.x) * t, y = a.y + (b.y - a.y) * t;
            if (!grey.inside(x - d * nx, y - d * ny) || !grey.inside(x + d * nx, y + d * ny)) continue;
            r.near[k] += grey.sample(x + nx, y + ny) - grey.sample(x - nx, y - ny);
            r.far[k] += grey.sample(x + d * nx, y + d * ny) - grey.sample(x - d * nx, y - d * ny);
            ++n;
        }
        if (n > 0) r.near[k] /= n, r.far[k] /= n;
    }
    return r;
}

// What the look through a blur may report: the frame shows the outline's edges blurred (two
// opposite sides whose step within a pixel of them is at most kBlurredNear of their whole step:
// a sharp edge, after the grey's box, is a ramp of about 3 pixels and measures about 2/3) and
// clear all round (every side steps by kBlurredContrast at least).
bool ShowsBlurredEdges(const GreyImage& grey, const nq::quad2<double>& quad) {
    const SideRamps r = MeasureRamps(grey, quad);
    bool blurred[4];
    for (int k = 0; k < 4; ++k) {
        if (std::abs(r.far[k]) < evidence::kBlurredContrast) return false;
        blurred[k] = std::abs(r.near[k]) <= evidence::kBlurredNear * std::abs(r.far[k]);
    }
    return (blurred[0] && blurred[2]) || (blurred[1] && blurred[3]);
}

// A card search that still found nothing looks once more at the frame through a light Gaussian:
// the edges of a blurred frame (motion, focus) are ramps a few pixels wide whose row steps the
// edge filter thins to several close peaks, so their chains break and the carpet filter damps
// what is left; the blur merges each ramp into one edge. The evidence is measured on the frame's
// own grey and must show all round, as for the second look, and with the edges blurred
// (ShowsBlurredEdges): a sharp frame's rectangles that the blur lets into the line families are
// not what this look is for. `found` and `scores` get the lines when an outline is found.
std::vector<QuadVariant> BlurredLook(const Configuration& cfg, const LineFinder& finder, const MinImg& scaled,
                                     const GreyImage& grey, const nq::size2<int>& size, double scale,
                                     std::vector<std::vector<Line>>& found,
                                     std::vector<std::vector<std::vector<uint8_t>>>& scores) {
    detail::OwnedImage blurred;
    if (CloneMinImagePrototype(blurred.get(), &scaled) < 0 || BinomialBlurImage(blurred.get(), &scaled) < 0) return {};
    std::vector<std::vector<Line>> lines(2);
    std::vector<std::vector<std::vector<uint8_t>>> line_scores(2);
    const auto family = [&](size_t o) { finder.FindLines(&blurred.img, lines[o], line_scores[o], o == 1); };
    if (cfg.multithreading_enabled)
        nq::utils::RunTogether(2, family);
    else
        family(0), family(1);
    std::vector<QuadVariant> quads = RankByEvidence(
        grey, Selector(cfg.selector, cfg.multithreading_enabled).Process(lines, line_scores, size, scale), cfg.selector,
        {}, cfg.multithreading_enabled);
    std::erase_if(quads, [&grey](const QuadVariant& v) {
        return MeasureQuad(grey, v.quad).quality < evidence::kMinSecondLookQuality || !ShowsBlurredEdges(grey, v.quad);
    });
    if (!quads.empty()) found = std::move(lines), scores = std::move(line_scores);
    return quads;
}

int GeneralSearch(const Configuration& cfg, std::vector<ResultVariant>& results, std::vector<std::vector<Line>>& lines,
                  const MinImg& frame, const MinImg& scaled, double scale) {
    const LineFinder finder{cfg.line_finder(), 0.0};
    std::vector<std::vector<Line>> found(2);
    std::vector<std::vector<std::vector<uint8_t>>> scores(2);
    // A failed family leaves what it found; the selector judges the lines alone. The two
    // families only read the scaled frame, so they may run at once, and beside them the grey
    // the evidence is measured on (a failure there is the selection's, below).
    const auto family = [&](int o) { finder.FindLines(&scaled, found[o], scores[o], o == 1); };
    GreyImage grey;
    int grey_status = -1;
    bool grey_threw = false;
    const auto make_grey = [&] {
        try {
            grey_status = MakeGrey(scaled, grey);
        } catch (const std::exception&) {
            grey_threw = true;
        }
    };
    if (cfg.multithreading_enabled) {
        nq::utils::RunTogether(3, [&](size_t task) {
            if (task == 0)
                family(0);
            else if (task == 1)
                family(1);
            else
                make_grey();
        });
    } else {
        family(0);
        family(1);
        make_grey();
    }

    const nq::size2<int> size(scaled.width, scaled.height);
    std::vector<QuadVariant> quads;
    try {
        quads = Selector(cfg.selector, cfg.multithreading_enabled).Process(found, scores, size, scale);
        if (grey_threw) throw std::exception();
        // The selection ranks by edge support alone; what lies across the sides decides.
        if (grey_status == 0) {
            // Documents of several kinds: closed edge contours too.
            const bool several = RatioWindows(cfg.selector).windows.size() > 1;
            quads = RankByEvidence(grey, quads, cfg.selector,
                                   several ? FrameContours(frame, scaled) : std::vector<nq::quad2<double>>{},
                                   cfg.multithreading_enabled);
            // A card search that found no card looks again with the near-vertical lines taken per
            // third of the frame's height, as the near-horizontal ones are per third of its width:
            // over the whole height the long edges of a desk's papers and objects fill the family,
            // and a small card's short sides are not among them.
            if (quads.empty() && !several) {
                std::vector<std::vector<Line>> again = found;
                std::vector<std::vector<std::vector<uint8_t>>> again_scores = scores;
                again[1].clear();
                finder.FindLines(&scaled, again[1], again_scores[1], true, kThirds);
                quads = RankByEvidence(
                    grey, Selector(cfg.selector, cfg.multithreading_enabled).Process(again, again_scores, size, scale),
                    cfg.selector, {}, cfg.multithreading_enabled);
                std::erase_if(quads, [&grey](const QuadVariant& v) {
                    return MeasureQuad(grey, v.quad).quality < evidence::kMinSecondLookQuality;
                });
                if (!quads.empty()) found = std::move(again);
            }
            if (quads.empty() && !several) quads = BlurredLook(cfg, finder, scaled, grey, size, scale, found, scores);
        }
    } catch (const std::exception&) {
        quads.assign(1, QuadVariant{nq::quad2<double>(), 0, 1.0, 0});
    }
    Merge(results, lines, TakeVariants(quads, cfg.variants_per_result, 0, true), found, scale, cfg.variants_per_result);
    return 0;
}

int MatchForm(const Configuration& cfg, std::vector<ResultVariant>& results, std::vector<std::vector<Line>>& lines,
              const MinImg& scaled, const std::vector<MinRect2d>& form, int form_index, double scale,
              const detail::SideSearch& search) {
    // Pins 0..3 are the corners; a form without them cannot be matched.
    if (form.size() < 4) return MIN_BAD_ARGS;
    const std::vector<nq::rect2<int>> places = detail::PinPlaces(form, scaled.width, scaled.height);
    std::array<double, 4> side_gaps{};
    double pin_widths = 0;
    for (int i = 0; i < 4; ++i) {
        side_gaps[i] = 0.5 * (i % 2 == 0 ? form[i].width : form[i].height);
        pin_widths += form[i].width;
    }
    std::array<nq::rect2<int>, 4> line_places;
    for (int i = 0; i < 4; ++i) line_places[i] = BoundingBox(places[i], places[(i + 1) % 4]);

    std::vector<LineData> line_datas(4);
    std::vector<std::vector<Line>> side_lines(4);
    const auto side = [&](int i) {
        line_datas[i].Assign(line_places[i]);
        const int s =
            search(form_index, i, &scaled, line_places[i], cfg.line_finder(), line_datas[i], i % 2 == 1, side_gaps[i]);
        if (s >= 0) side_lines[i] = line_datas[i].lines;
        return s;
    };
    if (cfg.multithreading_enabled) {
        // One arena per form; Wait rethrows the first failure and cancels sides not yet started.
        nq::utils::parallel_internal::TbbParallelUtils::TaskGroup group;
        for (int i = 0; i < 4; ++i)
            group.Run([&side, i] {
                if (int s = side(i); s < 0) ThrowSideSearchFailed(s);
            });
        group.Wait();
    } else {
        for (int i = 0; i < 4; ++i)
            if (int s = side(i); s < 0) return s;
    }

    const std::vector<QuadVariant> quads =
        Selector(cfg.selector).Process(line_datas, nq::size2<int>(scaled.width, scaled.height));
    const double threshold = 0.05 / (0.25 * pin_widths);
    Merge(results, lines, TakeVariants(quads, cfg.variants_per_result, threshold, false), side_lines, scale,
          cfg.variants_per_result);
    return 0;
}

}  // namespace

namespace detail {

std::vector<nq::rect2<int>> PinPlaces(const std::vector<MinRect2d>& form, int width, int height) {
    const double k = std::min(double(width) / kReferenceWidth, double(height) / kReferenceHeight);
    const int fw = RoundHalfAway(kReferenceWidth * k), fh = RoundHalfAway(kReferenceHeight * k);
    const double offx = (width - fw) * 0.5, offy = (height - fh) * 0.5;
    std::vector<nq::rect2<int>> places;
    for (size_t i = 0; i < 4 && i < form.size(); ++i) {
        const MinRect2d& p = form[i];
        const nq::rect2<int> a(RoundHalfAway(p.x * fw + offx), RoundHalfAway(p.y * fh + offy),
                               RoundHalfAway(p.width * fw), RoundHalfAway(p.height * fh));
        const nq::rect2<int> b(RoundHalfAway(p.x * width), RoundHalfAway(p.y * height), RoundHalfAway(p.width * width),
                               RoundHalfAway(p.height * height));
        const nq::rect2<int> box = BoundingBox(a, b);
        const int left = std::max(0, box.x), top = std::max(0, box.y);
        const int right = std::min(width, box.x + box.width), bottom = std::min(height, box.y + box.height);
        places.push_back(right - left > 0 && bottom - top > 0 ? nq::rect2<int>(left, top, right - left, bottom - top)
                                                              : nq::rect2<int>());
    }
    return places;
}

int Solve(const Configuration& cfg, std::vector<ResultVariant>& results, std::vector<std::vector<Line>>& lines,
          const MinImg& frame, const SideSearch& search) {
    results.clear();
    lines.clear();
    // Nothing to scale from or to: computing on would divide by zero.
    if (!frame.data || frame.width <= 0 || frame.height <= 0 || cfg.scaled_image_width == 0) return MIN_BAD_ARGS;

    const int w = frame.width, h = frame.height, m = std::min(w, h);
    const double s = double(m) / cfg.scaled_image_width;
    const nq::size2<int> target(RoundHalfAway(w / s), RoundHalfAway(h / s));
    OwnedImage scaled;
    if (m > cfg.scaled_image_width) {
        if (int st = nq::utils::ResizeImage(scaled.get(), &frame, target); st < 0) return st;
    } else {
        if (int st = CloneMinImagePrototype(scaled.get(), &frame); st < 0) return st;
        if (int st = CopyMinImage(scaled.get(), &frame); st < 0) return st;
    }
    if (!scaled.img.data || scaled.img.width <= 0 || scaled.img.height <= 0) return MIN_BAD_ARGS;
    const double scale = double(w) / scaled.img.width;

    if (cfg.forms.empty()) return GeneralSearch(cfg, results, lines, frame, scaled.img, scale);
    for (size_t f = 0; f < cfg.forms.size(); ++f)
        if (int st = MatchForm(cfg, results, lines, scaled.img, cfg.forms[f], static_cast<int>(f), scale, search);
            st < 0)
            return st;
    return 0;
}

}  // namespace detail

int Solver::Configure(const Configuration& configuration) {
    configuration_ = configuration;
    return 0;
}

int Solver::Solve(std::vector<ResultVariant>& results, std::vector<std::vector<Line>>& lines,
                  const MinImg& frame) const {
    static const detail::SideSearch kFindLinesInRect = [](int, int, const MinImg* image, nq::rect2<int> region,
                                                          const LineFinderSettings& settings, LineData& data,
                                                          bool vertical, double side_gap) {
        return FindLinesInRect(image, region, settings, data, vertical, side_gap);
    };
    return detail::Solve(configuration_, results, lines, frame, kFindLinesInRect);
}

std::vector<std::vector<Line>> RescaleLines(const std::vector<std::vector<Line>>& lines, double scale) {
    std::vector<std::vector<Line>> out = lines;
    for (auto& list : out)
        for (Line& l : list) {
            l.a /= scale;
            l.b /= scale;
            const double n = std::sqrt(l.a * l.a + l.b * l.b);
            l.a /= n;
            l.b /= n;
            l.c /= n;
        }
    return out;
}

}  // namespace nq::refinder

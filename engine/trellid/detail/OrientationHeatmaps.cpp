/*
 * Decides which of four quarter turns a rectified card stands in by building up detector hits over
 * many frames. For each turn a frame fades the heatmap, adds its new hits and takes the hottest
 * pixel; the hottest turn wins once it reaches the threshold and holds a kept image. Heatmaps,
 * kept images, outlines and confidences belong to the caller and are changed in place, so the
 * outcome depends on earlier frames. Both public entry points share one routine and differ in
 * whether the turns run in sequence or together.
 */
#include "engine/trellid/detail/OrientationHeatmaps.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/image/Image.h"
#include "engine/image/ImageKit.h"
#include "engine/objed/Detector.h"
#include "engine/trellid/values/ImageField.h"
#include "engine/trellid/values/MatchResult.h"
#include "engine/trellid/values/ResultReporterInterface.h"
#include "engine/utils/ParallelFor.h"
#include "engine/utils/ThrowIfCallFailed.h"

namespace nq::trellid {

namespace {

int Scaled(int value, double factor) { return static_cast<int>(value * factor + 0.5); }

Quadrangle ToQuadrangle(const nq::quad2<double>& q) {
    return Quadrangle(Point(q[0].x, q[0].y), Point(q[1].x, q[1].y), Point(q[2].x, q[2].y), Point(q[3].x, q[3].y));
}

// Gives the evidence a copy of its own, since the source image is released when the turn ends. The
// old pixels are freed first, or they would leak when the new ones are allocated.
void KeepFocusedImage(MinImg* p_focused_image, const MinImg& rotated_image) {
    NQ_THROW_IF_CALL_FAILED(FreeMinImage(p_focused_image));
    NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(p_focused_image, &rotated_image));
    NQ_THROW_IF_CALL_FAILED(CopyMinImage(p_focused_image, &rotated_image));
}

}  // namespace

void AddValueToRectOnImage(const MinImg* p_dst_image, const MinRect& rect, HeatmapType value) {
    MinImg region_image;
    // The region shares the heatmap's pixels, so the sum below lands in the heatmap itself.
    NQ_THROW_IF_CALL_FAILED(GetMinImageRegion(&region_image, p_dst_image, rect.x, rect.y, rect.width, rect.height));
    HeatmapType val = value;
    MinImg val_image;
    NQ_THROW_IF_CALL_FAILED(WrapScalarWithMinImage(&val_image, &val, GetMinTypByCType<HeatmapType>()));
    NQ_THROW_IF_CALL_FAILED(MergeImage(&region_image, &region_image, &val_image, BIOP_ADD));
}

// For odd turns the image's width comes from the rectified height, so x is stretched by ratio; for
// even turns y is. With a 300 x 200 card and ratio 1.5, turn 1 gives a 200 x 300 image, and a hit
// at x 100, width 50 lands at 150, width 75.
std::optional<MinRect> HeatmapRectangle(const objed::Cluster<int>& detection, int turn, double ratio, int heatmap_width,
                                        int heatmap_height) {
    const bool odd = turn % 2 != 0;
    const double sx = odd ? ratio : 1.0;
    const double sy = odd ? 1.0 : ratio;
    const std::int64_t x = Scaled(detection.x, sx);
    const std::int64_t y = Scaled(detection.y, sy);
    const std::int64_t right = x + Scaled(detection.width, sx);
    const std::int64_t bottom = y + Scaled(detection.height, sy);
    // Rounding the scaled sides can reach one pixel past the edge.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    // With ratio 1.5, x 101 and width 99 round to 152 and 149, so right is 301 and is cut to a
    // heatmap width of 300.
    const std::int64_t x1 = std::min<std::int64_t>(right, heatmap_width);
    const std::int64_t y1 = std::min<std::int64_t>(bottom, heatmap_height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    return MinRect{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
}

HeatmapType HeatmapMaximum(const MinImg* heatmap) {
    HeatmapType heat = 0.0f;
    for (int y = 0; y < heatmap->height; ++y) {
        const auto* row = reinterpret_cast<const HeatmapType*>(GetMinImageLine(heatmap, y, BO_VOID));
        if (row == nullptr) continue;
        for (int x = 0; x < heatmap->width; ++x) {
            if (row[x] > heat) heat = row[x];
        }
    }
    return heat;
}

// Heats 0.2, 0.7, 0.7, 0.1 give turn 1, and four zeros give turn 0, so the caller must still hold
// the winner's heat against the threshold.
int WinningTurn(const std::array<HeatmapType, 4>& heats) {
    int best_r = 0;
    for (int r = 1; r < 4; ++r) {
        if (heats[r] > heats[best_r]) best_r = r;
    }
    return best_r;
}

nq::quad2<double> ShiftCorners(const nq::quad2<double>& outline, int turn) {
    nq::quad2<double> shifted;
    for (int i = 0; i < 4; ++i) shifted[i] = outline[(i + turn) % 4];
    return shifted;
}

namespace {

// detectors[r] checks turn r; the turns run at once when `parallel`.
RecognitionResult Decide(const OrientationEvidence& evidence, const RectifiedFrame& frame,
                         const std::array<objed::Detector*, 4>& detectors, bool parallel,
                         const HeatmapSettings& settings, ResultReporterInterface* reporter) {
    RecognitionResult result;
    HeatmapType heatmap_fade = static_cast<HeatmapType>(settings.heatmap_fading);
    // The two weights add up to 1, so heat nears the hit's count instead of growing without end:
    // with fading 0.9, a pixel under one steady hit of count 5 reads 0.5, 0.95, 1.355 and so on
    // towards 5.
    const auto added_weight = static_cast<HeatmapType>(1.0 - settings.heatmap_fading);
    MinImg heatmap_fade_image;
    NQ_THROW_IF_CALL_FAILED(
        WrapScalarWithMinImage(&heatmap_fade_image, &heatmap_fade, GetMinTypByCType<HeatmapType>()));

    const MinImg& corrected_image = *frame.corrected_image;
    // Detectors that scan a grey copy of the card get its grey turned: one conversion for the four
    // turns (the grey of a turned image is the turned grey).
    detail::ScopedMinImg grey_image;
    // The scanned image is shared by the four turns, so one detector that does not scan grey keeps
    // all of them on the colour card.
    const bool scan_grey =
        corrected_image.channels > 1 && corrected_image.type == TYP_UINT8 &&
        std::all_of(detectors.begin(), detectors.end(), [](const objed::Detector* d) { return d->scansGrey(); });
    if (scan_grey) {
        NQ_THROW_IF_CALL_FAILED(
            NewMinImagePrototype(&grey_image, corrected_image.width, corrected_image.height, 1, TYP_UINT8));
        NQ_THROW_IF_CALL_FAILED(ReduceImageChannels(&grey_image, &corrected_image, COOP_AVE));
    }
    const MinImg& scanned_image = scan_grey ? grey_image.get() : corrected_image;
    const auto rotate = [](detail::ScopedMinImg& rotated, const MinImg& image, int r) {
        if (r % 2 != 0) {
            NQ_THROW_IF_CALL_FAILED(CloneTransposedMinImagePrototype(&rotated, &image));
        } else {
            NQ_THROW_IF_CALL_FAILED(CloneMinImagePrototype(&rotated, &image));
        }
        NQ_THROW_IF_CALL_FAILED(RotateMinImageBy90(&rotated, &image, r));
    };
    std::array<HeatmapType, 4> heats{};
    // Each turn touches only its own heatmap, kept image, outline and confidence.
    const auto turn = [&](int r) {
        objed::Detector& detector = *detectors[r];
        detail::ScopedMinImg rotated_scan;
        rotate(rotated_scan, scanned_image, r);

        MinImg* p_heatmap = &evidence.heatmaps[r];
        // Fades before the hits are added, and also when there are none, so a turn without support
        // cools frame by frame.
        NQ_THROW_IF_CALL_FAILED(MergeImage(p_heatmap, p_heatmap, &heatmap_fade_image, BIOP_MUL));
        const objed::DetectionList detections = detector.detect(&rotated_scan, true);
        for (const auto& detection : detections) {
            const auto rect = HeatmapRectangle(detection, r, frame.ratio, p_heatmap->width, p_heatmap->height);
            // Hits that overlap add up on their shared pixels, so heat can exceed a single hit's
            // count.
            if (rect) AddValueToRectOnImage(p_heatmap, *rect, static_cast<HeatmapType>(detection.count) * added_weight);
        }
        heats[r] = HeatmapMaximum(p_heatmap);

        // Only a frame whose own card the check found in this turn may give the kept image and
        // outline: the heat alone also stays warm over frames with an outline elsewhere (a glare or
        // print inside a wrong outline scores sharp), and a terminal result would carry that outline.
        // With no heat to reach (a threshold of 0 or less) there is no check to pass.
        const bool accepted = !detections.empty() || settings.heatmap_treshold <= 0;
        // The bar is a fifth of the winning heat: with a threshold of 10, frames qualify from heat
        // 2, so a sharp early frame is not lost while heat builds up. Focus must be strictly
        // better, so an equal later frame changes nothing.
        if (accepted && static_cast<double>(heats[r]) >= settings.heatmap_treshold * 0.2 &&
            frame.focus_confidence > evidence.best_focus_confidences[r]) {
            // The kept image is the turned card itself (in colour): turned only when kept.
            detail::ScopedMinImg rotated_colour;
            if (scan_grey) rotate(rotated_colour, corrected_image, r);
            KeepFocusedImage(&evidence.best_focused_images[r], scan_grey ? rotated_colour.get() : rotated_scan.get());
            // Image, outline and confidence change together, because a terminal result pairs the
            // image and outline as one frame's.
            evidence.best_focused_quads[r] = ShiftCorners(frame.outline, r);
            evidence.best_focus_confidences[r] = frame.focus_confidence;
        }
    };
    if (parallel) {
        nq::utils::RunTogether(4, [&turn](size_t r) { turn(static_cast<int>(r)); });
    } else {
        for (int r = 0; r < 4; ++r) turn(r);
    }

    const int best_r = WinningTurn(heats);
    // May come from an earlier, sharper frame than this one, and so does the outline reported with
    // it.
    const MinImg& kept = evidence.best_focused_images[best_r];
    // A winning turn without a kept image has nothing to return: the frame stays non-terminal.
    if (static_cast<double>(heats[best_r]) >= settings.heatmap_treshold && kept.data != nullptr) {
        const std::string document_type = "id-" + std::to_string(best_r);
        const std::vector<MatchResult> matches{
            MatchResult(document_type, ToQuadrangle(evidence.best_focused_quads[best_r]), true, 1.0, 0, 0)};
        if (reporter != nullptr) reporter->DocumentMatched(matches);
        const std::size_t size = static_cast<std::size_t>(kept.stride) * static_cast<std::size_t>(kept.height);
        const Image image(kept.data, size, kept.width, kept.height, kept.stride, kept.channels);
        RecognitionResult::ImageFields fields;
        fields.emplace("document", ImageField("document", image, true, 1.0));
        result.SetIsTerminal(true);
        result.SetDocumentType(document_type);
        result.SetMatchResults(matches);
        result.SetImageFields(fields);
    } else if (reporter != nullptr) {
        // Without a winner the report carries the current frame's outline, not a kept one, and an
        // empty document type.
        reporter->DocumentMatched({MatchResult("", ToQuadrangle(frame.outline), false, 0.0, 0, 0)});
    }
    return result;
}

}  // namespace

RecognitionResult DecideOrientation(const OrientationEvidence& evidence, const RectifiedFrame& frame,
                                    objed::Detector& detector, const HeatmapSettings& settings,
                                    ResultReporterInterface* reporter) {
    // One detector serves every turn through a non-const reference, so the turns run in sequence
    // and never use it at the same time.
    return Decide(evidence, frame, {&detector, &detector, &detector, &detector}, false, settings, reporter);
}

RecognitionResult DecideOrientation(const OrientationEvidence& evidence, const RectifiedFrame& frame,
                                    const std::array<objed::Detector*, 4>& detectors, const HeatmapSettings& settings,
                                    ResultReporterInterface* reporter) {
    // The turns run together and dereference every pointer, so none may be null and each turn
    // needs a detector of its own.
    return Decide(evidence, frame, detectors, true, settings, reporter);
}

}  // namespace nq::trellid

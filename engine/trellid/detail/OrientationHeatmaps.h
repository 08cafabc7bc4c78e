#pragma once

#include <array>
#include <optional>
#include <span>

#include "engine/geometry/Geometry.h"
#include "engine/objed/Cluster.h"
#include "engine/trellid/values/RecognitionResult.h"
#include "platform/minimg/MinImg.h"

namespace objed {
class Detector;
}

namespace nq::trellid {

class ResultReporterInterface;

// Pixel type of the orientation heatmaps.
using HeatmapType = float;

// A session's evidence per clockwise quarter turn (index 0..3) of the rectified document: the
// faded detector heat, and the sharpest turned image seen while that turn's heat was at least a
// fifth of the threshold, with its outline and focus confidence (0 and no pixels when none).
struct OrientationEvidence {
    std::span<MinImg, 4> heatmaps;
    std::span<MinImg, 4> best_focused_images;
    std::span<nq::quad2<double>, 4> best_focused_quads;
    std::span<double, 4> best_focus_confidences;
};

// One stable frame after rectification.
struct RectifiedFrame {
    const MinImg* corrected_image = nullptr;  // width x height, contrast-stretched
    nq::quad2<double> outline;                // frame pixels, in the rectified (landscape) order
    double ratio = 1;                         // the document's width over height
    double focus_confidence = 0;
};

struct HeatmapSettings {
    double heatmap_fading = 0;    // heat <- heat * fading + count * (1 - fading)
    double heatmap_treshold = 0;  // heat at which a turn wins
};

// Adds `value` to every pixel of `rect` of a one-channel HeatmapType image. Throws
// std::runtime_error when the rectangle is not wholly inside the image.
void AddValueToRectOnImage(const MinImg* p_dst_image, const MinRect& rect, HeatmapType value);

// A detection on the rectified image turned `turn` times, scaled to the square heatmap (the side
// that comes from the rectified height multiplied by `ratio`), rounded half up and clipped to
// the heatmap_width x heatmap_height image. None when nothing of it is left.
std::optional<MinRect> HeatmapRectangle(const objed::Cluster<int>& detection, int turn, double ratio, int heatmap_width,
                                        int heatmap_height);

// The largest pixel of a one-channel HeatmapType image, starting from 0 (NaN never counts).
HeatmapType HeatmapMaximum(const MinImg* heatmap);

// The turn with the strictly largest heat; ties keep the lower turn.
int WinningTurn(const std::array<HeatmapType, 4>& heats);

// Corner i of the result is corner (i + turn) mod 4 of `outline`.
nq::quad2<double> ShiftCorners(const nq::quad2<double>& outline, int turn);

// The last stage of a stable frame: fades each turn's heatmap, adds the detector's hits on the
// turned rectified image, keeps the sharpest image of every warm turn among the frames whose own
// hits in that turn are not empty (any frame when the threshold is 0 or less), then decides. Reports the
// outline through DocumentMatched (when `reporter` is set) on every call. Terminal, with
// document type "id-<turn>", the kept outline and the kept image as field "document", once the
// hottest turn reaches the threshold and holds a kept image; otherwise the result stays empty.
RecognitionResult DecideOrientation(const OrientationEvidence& evidence, const RectifiedFrame& frame,
                                    objed::Detector& detector, const HeatmapSettings& settings,
                                    ResultReporterInterface* reporter);
// The same with a detector per turn (each giving what the others give), the four turns checked
// at once on the caller's task arena.
RecognitionResult DecideOrientation(const OrientationEvidence& evidence, const RectifiedFrame& frame,
                                    const std::array<objed::Detector*, 4>& detectors, const HeatmapSettings& settings,
                                    ResultReporterInterface* reporter);

}  // namespace nq::trellid

/*
 * Turns a seed and a set of parameters into one synthetic card frame, and adds the helpers used
 * around it: parameter presets, scene classes by name, comparison of outlines and PNG output.
 * Drawing, random poses and degradations are left to the detail functions; the code here decides
 * whether there is a card and which pose it takes. Nothing is kept between calls.
 */
#include "platform/framegen/FrameGenerator.h"

#include "platform/framegen/SceneRenderer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace framegen {

// A fixed pose counts only when a document is wanted; without one, render gets an empty card and
// the random pose. The last argument is a seed derived from the frame's own, where a sequence
// passes one that changes from frame to frame.
Frame generate(uint64_t seed, const FrameParams& params) {
    const Pose base = detail::randomPose(seed, params);
    std::optional<Pose> card;
    if (params.document) card = params.pose.value_or(base);
    return detail::render(seed, params, card, card.value_or(base), params.degradation, detail::mixSeed(seed, 6));
}

Degradation randomDegradation(uint64_t seed) { return detail::randomDegradation(seed); }

FrameParams nearQuarterTurnParams(uint64_t seed) {
    FrameParams p;
    // For example, a seed of 5 gives turn 1 and a roll of 70 to 110 degrees.
    p.roll_min_deg = -20 + 90.0 * (seed % 4);
    p.roll_max_deg = 20 + 90.0 * (seed % 4);
    p.tilt_max_deg = 30;
    p.coverage_min = 0.3;
    p.coverage_max = 0.85;
    return p;
}

namespace {
// Indexed by the value of HardClass, so the order must follow the enum; a new class needs its name
// at the same position.
constexpr const char* kHardClassNames[] = {"low-contrast",     "small-card", "tilted-1080p",    "glare",
                                           "motion-blur",      "busy",       "desk-small-card", "desk-refocus",
                                           "steep-wood-glare", "name-band",  "hue-cloth",       "key-grid"};
}

const char* hardClassName(HardClass c) { return kHardClassNames[static_cast<int>(c)]; }

std::optional<HardClass> hardClassFromName(const std::string& name) {
    for (const HardClass c : kHardClasses)
        if (name == hardClassName(c)) return c;
    return std::nullopt;
}

void applyHardClass(HardClass c, uint64_t seed, FrameParams& params) { detail::applyHardClass(c, seed, params); }

// Sorts the corners by their angle around the centroid, then turns the list to start at the
// smallest x + y. For (10,6), (0,6), (0,0), (10,0) the centroid is (5,3) and the result is (0,0),
// (10,0), (10,6), (0,6), whichever corner came first.
std::array<Point, 4> cornersClockwiseFromTopLeft(const std::array<Point, 4>& corners) {
    double cx = 0, cy = 0;
    for (const auto& p : corners) cx += p.x / 4, cy += p.y / 4;
    std::array<Point, 4> out = corners;
    // With y pointing down, a growing angle runs clockwise on screen.
    std::sort(out.begin(), out.end(), [cx, cy](const Point& a, const Point& b) {
        return std::atan2(a.y - cy, a.x - cx) < std::atan2(b.y - cy, b.x - cx);
    });
    const auto first =
        std::min_element(out.begin(), out.end(), [](const Point& a, const Point& b) { return a.x + a.y < b.x + b.y; });
    std::rotate(out.begin(), first, out.end());
    return out;
}

// Tries eight pairings: four starting corners in two directions. Direction 3 is a step back modulo
// 4, so shift 0 visits 0, 3, 2, 1 without a negative index. If all card corners coincide, the
// diagonal is 0 and the result stays infinite.
double outlineError(const std::array<Point, 4>& outline, const std::array<Point, 4>& corners) {
    const auto truth = cornersClockwiseFromTopLeft(corners);
    const double diagonal = std::max(std::hypot(truth[2].x - truth[0].x, truth[2].y - truth[0].y),
                                     std::hypot(truth[3].x - truth[1].x, truth[3].y - truth[1].y));
    double best = std::numeric_limits<double>::infinity();
    for (const int direction : {1, 3}) {
        for (int shift = 0; shift < 4; ++shift) {
            double worst = 0;
            for (int k = 0; k < 4; ++k) {
                const Point& p = outline[(shift + direction * k) % 4];
                worst = std::max(worst, std::hypot(p.x - truth[k].x, p.y - truth[k].y));
            }
            best = std::min(best, worst / diagonal);
        }
    }
    return best;
}

void writePng(const Frame& frame, const std::string& path) {
    if (frame.pixels.empty()) throw std::runtime_error("framegen: empty frame, nothing to write to " + path);
    // Wraps the pixels without copying them, which relies on rows packed without padding. The
    // const_cast only satisfies the constructor; the view is read, not written.
    const cv::Mat view(frame.height, frame.width, CV_8UC(frame.channels), const_cast<uint8_t*>(frame.pixels.data()));
    cv::Mat bgr;
    if (frame.format == PixelFormat::RGB)
        cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    else
        bgr = view;  // PNG keeps BGRA as it is
    bool ok = false;
    try {
        // Failure can come back as false or as an exception; both end as std::runtime_error.
        ok = cv::imwrite(path, bgr);
    } catch (const cv::Exception& e) {
        throw std::runtime_error("framegen: cannot write " + path + ": " + e.what());
    }
    if (!ok) throw std::runtime_error("framegen: cannot write " + path);
}

}  // namespace framegen

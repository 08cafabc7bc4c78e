// Internal: the pieces a scene is drawn from, shared by the renderer's sources (camera, desks and
// backgrounds, card faces, degradations, scene classes).
#pragma once

#include "platform/framegen/SceneRenderer.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace framegen::detail {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCornerRadiusMm = 3.18;

inline double radians(double deg) { return deg * kPi / 180.0; }

// splitmix64: tiny, fast and identical on every platform (unlike std distributions).
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int uniformInt(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1)); }
    bool chance(double p) { return uniform() < p; }
    double normal() {
        const double u1 = std::max(uniform(), 1e-300);
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * kPi * u2);
    }
    cv::Scalar colour(int lo, int hi) {
        return {double(uniformInt(lo, hi)), double(uniformInt(lo, hi)), double(uniformInt(lo, hi))};
    }

private:
    uint64_t state_;
};

using Quad = std::array<cv::Point2d, 4>;

struct Camera {
    double focal;
    cv::Point2d principal;
    Camera(int width, int height)
        : focal(0.9 * std::hypot(double(width), double(height))), principal((width - 1) * 0.5, (height - 1) * 0.5) {}
};

struct Fitted {
    Pose pose;
    Quad corners;
};

// Camera (SceneCamera.cpp).
// Finds the depth that gives the requested coverage, then shrinks and shifts the card
// until it lies inside the frame with a margin.
Fitted fitPose(Pose pose, int width, int height);
cv::Rect2d bounds(const Quad& q);

// Desks and backgrounds (SceneBackgrounds.cpp).
void fillRotatedRect(cv::Mat& img, cv::Point2d centre, cv::Size2d size, double angle_deg, const cv::Scalar& colour);
// Rows of "words": short bars with gaps, the look of printed text at a distance.
void drawTextBars(cv::Mat& img, Rng& rng, cv::Rect2d area, double bar_height, double pitch, const cv::Scalar& colour);
// The scene behind the card of `card_seed`, keeping `keep_clear` free of distractors.
cv::Mat drawBackground(uint64_t seed, const FrameParams& params, const cv::Rect2d& keep_clear, uint64_t card_seed);

// Card faces (SceneCards.cpp).
// The card's paper grey level, the first draw of the card's own stream (see drawCard).
int cardPaper(uint64_t card_seed);
// The look of a card printed with bands (CardPrint::Bands), from a stream of the card's seed of its own.
struct CardBands {
    cv::Scalar band;  // BGR
    double band_mm = 0;
    bool footer = false;
    cv::Scalar footer_colour;
    double footer_mm = 0;
    double tint_share = 0;  // 0: the paper as drawn; else mixed with `tint` by this share
    cv::Scalar tint;
};
CardBands cardBands(uint64_t card_seed);
// The grey a camera's luma gives a BGR colour.
double lumaOf(const cv::Scalar& bgr);
void composeCard(cv::Mat& img, const Quad& corners, uint64_t seed, const FrameParams& params);

// Degradations (SceneDegradations.cpp).
// A thumb over one corner, reaching inside the card.
void drawOccluder(cv::Mat& img, const Quad& corners, int index, uint64_t seed);
// A reflection: a soft bright ellipse somewhere over the card's middle half.
void drawGlare(cv::Mat& img, const Quad& corners, double strength, double size, uint64_t seed);
void degrade(cv::Mat& img, const Degradation& d, uint64_t noise_seed);

}  // namespace framegen::detail

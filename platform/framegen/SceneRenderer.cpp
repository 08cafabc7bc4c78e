/*
 * Makes a frame out of a seed and parameters. mixSeed splits the seed into numbered streams, one
 * for each part of the scene, so extra draws in one part leave the others as they were.
 * randomPose, jitterPose and randomDegradation just compute values, which render takes as
 * arguments. render paints background, card, thumb and reflection in that order, degrades the
 * result and converts it to the requested pixel format.
 */
#include "platform/framegen/SceneRenderer.h"

#include "platform/framegen/SceneParts.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace framegen::detail {

uint64_t mixSeed(uint64_t seed, uint64_t stream) {
    Rng rng(seed ^ (stream * 0xD1B54A32D192ED03ull));
    // The first draw is dropped and the second returned; a change to either step would give every
    // seed another scene.
    rng.next();
    return rng.next();
}

double uniformFromSeed(uint64_t seed, double lo, double hi) {
    Rng rng(seed);
    return rng.uniform(lo, hi);
}

// Six draws are taken whatever the ranges are, so changing one range moves that value and leaves
// the other five alone.
Pose randomPose(uint64_t seed, const FrameParams& params) {
    Rng rng(mixSeed(seed, 1));
    Pose pose;
    pose.tilt_deg = rng.uniform(params.tilt_min_deg, params.tilt_max_deg);
    pose.tilt_axis_deg = rng.uniform(0, 360);
    pose.roll_deg = rng.uniform(params.roll_min_deg, params.roll_max_deg);
    pose.coverage = rng.uniform(params.coverage_min, params.coverage_max);
    pose.center_x = rng.uniform(0.3, 0.7);
    pose.center_y = rng.uniform(0.3, 0.7);
    return pose;
}

Pose jitterPose(const Pose& pose, uint64_t seed, double jitter_px, double jitter_deg, int width, int height) {
    Rng rng(seed);
    Pose out = pose;
    // The centre is a fraction of the frame, hence the division: a shift of 2 pixels at width 1280
    // adds about 0.0016.
    out.center_x += rng.normal() * jitter_px / width;
    out.center_y += rng.normal() * jitter_px / height;
    out.roll_deg += rng.normal() * jitter_deg;
    out.tilt_deg = std::max(0.0, out.tilt_deg + rng.normal() * jitter_deg / 2);
    return out;
}

Degradation randomDegradation(uint64_t seed) {
    Rng rng(mixSeed(seed, 7));
    Degradation d;
    // A branch not taken uses up no draws for its values, so later fields depend on which effects
    // were picked.
    if (rng.chance(0.4)) d.gaussian_sigma = rng.uniform(0.5, 2.5);
    if (rng.chance(0.3)) {
        d.motion_length = rng.uniform(2, 9);
        d.motion_angle_deg = rng.uniform(0, 180);
    }
    d.noise_sigma = rng.uniform(0, 8);
    d.brightness = rng.uniform(-30, 30);
    d.contrast = rng.uniform(0.75, 1.25);
    d.gamma = rng.uniform(0.75, 1.35);
    if (rng.chance(0.5)) d.jpeg_quality = rng.uniformInt(35, 95);
    if (rng.chance(0.15)) d.occluded_corner = rng.uniformInt(0, 3);
    return d;
}

Frame render(uint64_t scene_seed, const FrameParams& params, const std::optional<Pose>& card, const Pose& layout,
             const Degradation& degradation, uint64_t noise_seed) {
    if (params.width < 16 || params.height < 16)
        throw std::invalid_argument("framegen: frame size must be at least 16 x 16");
    const Fitted clear = fitPose(layout, params.width, params.height);
    // The background gets the card's own seed, the same stream 3 that composeCard uses below, and
    // keeps clear the layout pose even when no card is drawn.
    cv::Mat img = drawBackground(mixSeed(scene_seed, 2), params, bounds(clear.corners), mixSeed(scene_seed, 3));
    Frame frame;
    if (card) {
        const Fitted fitted = fitPose(*card, params.width, params.height);
        composeCard(img, fitted.corners, mixSeed(scene_seed, 3), params);
        if (degradation.occluded_corner >= 0 && degradation.occluded_corner < 4)
            drawOccluder(img, fitted.corners, degradation.occluded_corner, mixSeed(scene_seed, 5));
        if (degradation.glare > 0)
            drawGlare(img, fitted.corners, degradation.glare, degradation.glare_size, mixSeed(scene_seed, 10));
        frame.has_document = true;
        // The fitted pose is reported, since fitPose may have shrunk or shifted the card from the
        // one asked for.
        frame.pose = fitted.pose;
        for (int i = 0; i < 4; ++i) frame.corners[i] = {fitted.corners[i].x, fitted.corners[i].y};
    }
    degrade(img, degradation, noise_seed);
    cv::Mat out;
    if (params.format == PixelFormat::BGRA)
        cv::cvtColor(img, out, cv::COLOR_BGR2BGRA);
    else
        cv::cvtColor(img, out, cv::COLOR_BGR2RGB);
    frame.width = out.cols;
    frame.height = out.rows;
    frame.channels = out.channels();
    frame.format = params.format;
    // cvtColor allocated out in one block without row padding, so a flat copy is enough.
    frame.pixels.assign(out.data, out.data + out.total() * out.elemSize());
    return frame;
}

}  // namespace framegen::detail

/*
 * Produces the frames of a seeded sequence one at a time, each worked out from the sequence seed
 * and its index alone. That makes the order of calls free: frame 20 comes out the same whether or
 * not frame 19 was asked for. The scene seed and base pose stay fixed, while jitter, blur and the
 * last seed given to render change with the index.
 */
#include "platform/framegen/FrameSequence.h"

#include "platform/framegen/SceneRenderer.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace framegen {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

FrameSequence::FrameSequence(uint64_t seed, FrameParams frame_params, SequenceParams params)
    : seed_(seed), frame_params_(std::move(frame_params)), params_(params) {
    // The length is checked first because the default jump frame derives from it: 30 frames jump
    // at 15, and a single frame gives 0, so it already shows the new pose.
    if (params_.length < 1) throw std::invalid_argument("framegen: a sequence needs at least one frame");
    if (params_.jump_frame < 0) params_.jump_frame = params_.length / 2;
}

// Stays between 0 and max_blur_sigma. Refocus follows a raised cosine whose period and phase
// depend only on the seed. Focus over 5 frames gives 1, 0.5, 0, 0.5 and 1 times the maximum; the
// check for a length below 2 keeps the division from being by zero.
double FrameSequence::blurSigma(int index) const {
    if (params_.kind == SequenceKind::Refocus) {
        const double period = detail::uniformFromSeed(detail::mixSeed(seed_, 200), 5, 9);
        const double phase = detail::uniformFromSeed(detail::mixSeed(seed_, 201), 0, 1);
        return params_.max_blur_sigma * 0.5 * (1 - std::cos(2 * kPi * (index / period + phase)));
    }
    if (params_.kind != SequenceKind::Focus || params_.length < 2) return 0;
    const double t = double(index) / (params_.length - 1);
    return params_.max_blur_sigma * std::abs(1.0 - 2.0 * t);
}

void applyHardClass(HardClass c, uint64_t seed, FrameParams& frame_params, SequenceParams& params) {
    // This calls the overload for single frames. For classes other than DeskRefocus the sequence
    // parameters stay as the caller set them.
    applyHardClass(c, seed, frame_params);
    if (c != HardClass::DeskRefocus) return;
    const uint64_t stream = detail::mixSeed(seed, 202);
    params.kind = SequenceKind::Refocus;
    params.max_blur_sigma = detail::uniformFromSeed(stream, 2.5, 4);
    params.jitter_px = 3;
    params.jitter_deg = 0.5;
    params.shake_blur_px = detail::uniformFromSeed(detail::mixSeed(stream, 1), 3, 7);
    // The hunt sets the blur frame by frame.
    frame_params.degradation.gaussian_sigma = 0;
    frame_params.degradation.motion_length = 0;
}

Frame FrameSequence::frame(int index) const {
    if (index < 0 || index >= params_.length)
        throw std::out_of_range("framegen: frame " + std::to_string(index) + " outside a sequence of " +
                                std::to_string(params_.length));
    const Pose base = frame_params_.pose.value_or(detail::randomPose(seed_, frame_params_));
    Pose pose = base;
    if (params_.kind == SequenceKind::Jump && index >= params_.jump_frame) {
        // Only tilt, coverage and the vertical centre survive from this new draw; the horizontal
        // centre and the roll are then set from the base pose. A centre at 0.3 moves to 0.55, one
        // at 0.6 to 0.35.
        pose = detail::randomPose(detail::mixSeed(seed_, 100), frame_params_);
        // Far enough to count as a jump: the other half of the frame.
        pose.center_x = base.center_x < 0.5 ? base.center_x + 0.25 : base.center_x - 0.25;
        pose.roll_deg = base.roll_deg + 40;
    }
    // Adding 1000 keeps the frame numbers apart from streams 100, 200 and 201, which are mixed
    // with the same seed.
    const uint64_t frame_seed = detail::mixSeed(seed_, 1000 + uint64_t(index));
    pose = detail::jitterPose(pose, frame_seed, params_.jitter_px, params_.jitter_deg, frame_params_.width,
                              frame_params_.height);
    Degradation degradation = frame_params_.degradation;
    const double focus = blurSigma(index);
    // Two Gaussian blurs in a row act as one whose sigma is the root of the summed squares: 3 and
    // 4 make 5.
    degradation.gaussian_sigma = std::hypot(degradation.gaussian_sigma, focus);
    if (params_.shake_blur_px > 0) {
        // Replaces the motion blur of the frame parameters instead of adding to it.
        degradation.motion_length =
            params_.shake_blur_px * detail::uniformFromSeed(detail::mixSeed(frame_seed, 7), 0.3, 1);
        degradation.motion_angle_deg = detail::uniformFromSeed(detail::mixSeed(frame_seed, 8), 0, 180);
    }
    std::optional<Pose> card;
    if (params_.kind != SequenceKind::Empty && frame_params_.document) card = pose;
    return detail::render(seed_, frame_params_, card, base, degradation, detail::mixSeed(frame_seed, 6));
}

}  // namespace framegen

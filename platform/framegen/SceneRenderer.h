// Internal: the scene model shared by single frames and sequences.
#pragma once

#include "platform/framegen/FrameGenerator.h"

#include <optional>

namespace framegen::detail {

// Independent random streams from one seed.
uint64_t mixSeed(uint64_t seed, uint64_t stream);

// One number drawn evenly from [lo, hi) by the seed.
double uniformFromSeed(uint64_t seed, double lo, double hi);

// The pose of the card drawn from the seed within the parameters' ranges.
Pose randomPose(uint64_t seed, const FrameParams& params);

// A small random displacement of a pose (per-frame hand shake).
Pose jitterPose(const Pose& pose, uint64_t seed, double jitter_px, double jitter_deg, int width, int height);

Degradation randomDegradation(uint64_t seed);

void applyHardClass(HardClass c, uint64_t seed, FrameParams& params);

// Renders the scene of `scene_seed`: the background and the card content come from it.
// `card` is the card's pose (none: no document); `layout` is the pose the background
// keeps clear for the distractor, so a sequence keeps one background while the card moves.
Frame render(uint64_t scene_seed, const FrameParams& params, const std::optional<Pose>& card, const Pose& layout,
             const Degradation& degradation, uint64_t noise_seed);

}  // namespace framegen::detail

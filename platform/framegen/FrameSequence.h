// Seeded frame sequences of one scene (a static camera over the same background),
// generated on demand so long sequences of large frames cost no memory up front.
#pragma once

#include "platform/framegen/FrameGenerator.h"

namespace framegen {

enum class SequenceKind {
    Steady,   // the card with small per-frame jitter
    Focus,    // as Steady, with a blurred-sharp-blurred Gaussian focus profile
    Jump,     // as Steady, the card jumps to another pose at `jump_frame`
    Empty,    // no document; only the sensor noise (when set) changes per frame
    Refocus,  // as Steady, the camera hunting for focus: the blur comes and goes in waves of 5 to 9 frames
};

struct SequenceParams {
    SequenceKind kind = SequenceKind::Steady;
    int length = 30;
    double jitter_px = 1.0;       // standard deviation of the card centre shift
    double jitter_deg = 0.3;      // standard deviation of roll (tilt gets half of it)
    double max_blur_sigma = 4.0;  // Focus: blur at both ends; the middle frame is sharp
    int jump_frame = -1;          // Jump: first frame of the new pose; -1 = length / 2
    double shake_blur_px = 0;     // a motion blur of up to this length in a new direction each frame; 0 = none
};

// A hand-held camera: `kind` over `length` frames with half a pixel and a tenth of a degree of shake.
inline SequenceParams HandHeld(SequenceKind kind, int length, double jitter_px = 0.5, double jitter_deg = 0.1) {
    SequenceParams s;
    s.kind = kind;
    s.length = length;
    s.jitter_px = jitter_px;
    s.jitter_deg = jitter_deg;
    return s;
}

// A hand-held sequence of a scene class: the class's frame parameters (applyHardClass) and, where the
// class moves, its sequence: desk-refocus hunts for focus up to a blur of 2.5 to 4 pixels, shakes by
// 3 pixels and half a degree a frame, and blurs each frame along the shake by up to 3 to 7 pixels.
void applyHardClass(HardClass c, uint64_t seed, FrameParams& frame_params, SequenceParams& params);

class FrameSequence {
public:
    // Throws std::invalid_argument for a length below 1.
    FrameSequence(uint64_t seed, FrameParams frame_params, SequenceParams params);

    int size() const { return params_.length; }
    // Frame `index` (0 <= index < size()); throws std::out_of_range otherwise.
    Frame frame(int index) const;
    // The Gaussian blur that frame `index` gets on top of the frame parameters' own.
    double blurSigma(int index) const;

private:
    uint64_t seed_;
    FrameParams frame_params_;
    SequenceParams params_;
};

}  // namespace framegen

/*
 * Turns a named hard scene class into edits of a FrameParams, ahead of any drawing. applyHardClass
 * takes its random numbers from a stream of its own and writes them either into the fixed pose, if
 * the caller gave one, or into the ranges randomPose draws from. Settings a class does not mention
 * keep the caller's values, so the call has to come after the defaults are set and before the
 * frame is rendered.
 */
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

void applyHardClass(HardClass c, uint64_t seed, FrameParams& params) {
    // Stream 9 is apart from those of the pose (1), background (2), card (3) and degradations (7),
    // so a class does not disturb their draws. Inside a case the order of draws counts: a new one
    // shifts the later values of the same seed.
    Rng rng(mixSeed(seed, 9));
    switch (c) {
        case HardClass::LowContrast:
            params.light_paper = true;
            params.clutter = false;
            params.distractor = false;
            break;
        // Facing the camera, an ID-1 card 0.47 of the width wide covers 0.47 * 0.47 / 1.586 * 16 /
        // 9 of the frame, about 0.248.
        case HardClass::SmallCard: {
            // Under a quarter of a 16:9 frame's area: at most 0.47 of its width.
            if (params.pose)
                params.pose->coverage = rng.uniform(0.42, 0.47);
            else
                params.coverage_min = 0.25, params.coverage_max = 0.45;
            break;
        }
        case HardClass::Tilted1080p:
            params.width = 1920;
            params.height = 1080;
            if (params.pose)
                params.pose->tilt_deg = rng.uniform(30, 40);
            else
                params.tilt_min_deg = 30, params.tilt_max_deg = 40;
            break;
        case HardClass::Glare:
            params.degradation.glare = rng.uniform(60, 140);
            break;
        case HardClass::MotionBlur:
            params.degradation.motion_length = rng.uniform(6, 14);
            params.degradation.motion_angle_deg = rng.uniform(0, 180);
            break;
        case HardClass::Busy:
            params.clutter = true;
            params.distractor = true;
            params.extra_distractors = rng.uniformInt(3, 5);
            break;
        case HardClass::DeskSmallCard:
        case HardClass::DeskRefocus: {
            const bool small = c == HardClass::DeskSmallCard;
            params.desk_clutter = true;
            params.wood = rng.chance(0.5);
            params.clutter = false;
            params.distractor = false;
            const double lo = small ? 0.25 : 1.0 / 3, hi = small ? 1.0 / 3 : 0.5;
            if (params.pose) {
                params.pose->coverage = rng.uniform(lo, hi);
                params.pose->tilt_deg = std::min(params.pose->tilt_deg, 30.0);
            } else {
                params.coverage_min = lo, params.coverage_max = hi;
                params.tilt_max_deg = std::min(params.tilt_max_deg, 30.0);
                // The upper end is capped first and the lower end pulled down to it, so a range of
                // 35 to 40 becomes 30 to 30 and not an inverted one.
                params.tilt_min_deg = std::min(params.tilt_min_deg, params.tilt_max_deg);
                // Judged by its width alone: -90 to 90 narrows to -20 to 20, while 80 to 100 stays
                // where it is.
                if (params.roll_max_deg - params.roll_min_deg > 40) params.roll_min_deg = -20, params.roll_max_deg = 20;
            }
            if (small) {
                params.degradation.noise_sigma = rng.uniform(2, 4);
            } else {
                params.degradation.noise_sigma = rng.uniform(4, 8);
                params.degradation.motion_length = rng.uniform(2, 5);
                params.degradation.motion_angle_deg = rng.uniform(0, 180);
                params.degradation.gaussian_sigma = rng.uniform(0, 3);  // a moment of the focus hunt
            }
            break;
        }
        case HardClass::SteepWoodGlare:
            params.wood = true;
            params.clutter = false;
            params.distractor = false;
            if (params.pose)
                params.pose->tilt_deg = rng.uniform(30, 35);
            else
                params.tilt_min_deg = 30, params.tilt_max_deg = 35;
            params.degradation.glare = rng.uniform(120, 200);
            params.degradation.glare_size = rng.uniform(1.5, 2.5);
            params.degradation.noise_sigma = rng.uniform(5, 9);
            break;
        case HardClass::NameBand:
        case HardClass::HueCloth:
        case HardClass::KeyGrid: {
            // The draw sits behind &&, so the other two classes skip it and their streams stand
            // one draw earlier from here on.
            params.print = c == HardClass::KeyGrid && rng.chance(0.4) ? CardPrint::Plain : CardPrint::Bands;
            params.clutter = false;
            params.distractor = false;
            params.hue_cloth = c == HardClass::HueCloth;
            params.grid = c == HardClass::KeyGrid;
            // A plain desk; under a lamp, wood (a third of the name-band scenes).
            const bool wood = c == HardClass::NameBand && rng.chance(1.0 / 3);
            params.wood = wood;
            // Exactly one of wood, hue_cloth and plain_desk ends up set in these three classes.
            params.plain_desk = !wood && c != HardClass::HueCloth;
            const double lo = c == HardClass::KeyGrid ? 0.25 : 1.0 / 3, hi = c == HardClass::KeyGrid ? 0.4 : 0.45;
            if (params.pose) {
                params.pose->coverage = rng.uniform(lo, hi);
                params.pose->tilt_deg = std::min(params.pose->tilt_deg, 30.0);
            } else {
                params.coverage_min = lo, params.coverage_max = hi;
                // The range is replaced outright, whereas a fixed pose is just capped at 30 and
                // may keep a tilt below 10.
                params.tilt_min_deg = 10, params.tilt_max_deg = 30;
            }
            params.degradation.noise_sigma = rng.uniform(2, 5);
            if (wood) {
                params.degradation.glare = rng.uniform(80, 160);
                params.degradation.glare_size = rng.uniform(1.2, 2);
            }
            break;
        }
    }
}

}  // namespace framegen::detail

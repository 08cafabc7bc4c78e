#pragma once
// The synthetic front-camera picture: a drawn face that turns by a scripted angle per frame.
// Frames leave in the sensor's landscape-right orientation, as every camera here does, so a
// portrait connection shows the `width` x `height` picture upright. The face turns sideways by
// `yaw` and nods by `pitch` (degrees); its 68 landmark points can be asked for the same pose, so
// a scripted face tracker can report points that lie on the drawn face.
#include "platform/av/FrameSource.h"

#include <utility>
#include <vector>

namespace av {

struct FacePose {
    double yaw = 0;    // degrees, positive to the picture's right
    double pitch = 0;  // degrees, positive downwards
};

struct SyntheticFaceOptions {
    int width = 720;
    int height = 1280;
    // One pose per frame, cycled; none: the face looks straight ahead.
    std::vector<FacePose> poses;
};

std::unique_ptr<FrameSource> makeSyntheticFaceSource(SyntheticFaceOptions options = {});

// The face's landmark points in the frame's pixels for a pose: jaw (17), brows (10), nose (9),
// eyes (12), mouth (20).
std::vector<std::pair<double, double>> syntheticFaceLandmarks(int width, int height, const FacePose& pose);

}  // namespace av

#pragma once
// The synthetic front-camera picture: a drawn face that turns by a scripted angle per frame.
// Frames leave in the sensor's landscape-right orientation, as every camera here does, so a
// portrait connection shows the `width` x `height` picture upright. The face turns sideways by
// `yaw` and nods by `pitch` (degrees); its 68 landmark points can be asked for the same pose, so
// a scripted face tracker can report points that lie on the drawn face.
#include "platform/av/FrameSource.h"

#include <cstdint>
#include <filesystem>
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

// Where the portrait's face is in frame `frame` of a 14 s cycle at 30 frames a second: held
// still from afar (0-2 s), turned from side to side by 25 degrees (2-6 s), nodding by 14 degrees
// (6-9 s), coming closer (9-10 s), held still close by (10-12 s), moving back (12-14 s); never
// perfectly still. The face is a head, not a flat picture: as it turns, the nose moves against
// the eyes and the outline, so a tracker's pose follows the turn and the nod.
struct PortraitPose {
    double yaw = 0;        // degrees, positive to the picture's right (as FacePose)
    double pitch = 0;      // degrees, positive downwards
    double faceWidth = 0;  // in the picture's pixels
    double dx = 0;         // offset of the face from the picture's middle
    double dy = 0;
};

// A real person's photo as the front camera: the face (centred at `faceX`, `faceY`, `faceWidth`
// wide in the photo's pixels; none: the photo's middle third) is moved, scaled and turned over
// the frames (see portraitPose), in a `width` x `height` upright picture.
struct PortraitOptions {
    std::filesystem::path photo;
    double faceX = 0;
    double faceY = 0;
    double faceWidth = 0;
    int width = 480;
    int height = 640;
    // One pose per frame, cycled; none: the built-in cycle of portraitPose.
    std::vector<PortraitPose> poses;
};

PortraitPose portraitPose(std::int64_t frame);

std::unique_ptr<FrameSource> makePortraitSource(PortraitOptions options, foundation::Error* error = nullptr);

}  // namespace av

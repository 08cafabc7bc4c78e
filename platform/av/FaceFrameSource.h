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
};

// Where the portrait's face is in frame `frame` of a 12 s cycle at 30 frames a second: held
// still from afar (0-2 s), turned sideways (2-5 s), nodding (5-7 s), coming closer (7-8 s),
// held still close by (8-10 s), moving back (10-12 s); never perfectly still.
struct PortraitPose {
    double yaw = 0;        // degrees
    double pitch = 0;      // degrees
    double faceWidth = 0;  // in the picture's pixels
    double dx = 0;         // offset of the face from the picture's middle
    double dy = 0;
};
PortraitPose portraitPose(std::int64_t frame);

std::unique_ptr<FrameSource> makePortraitSource(PortraitOptions options, foundation::Error* error = nullptr);

}  // namespace av

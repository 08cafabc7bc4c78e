#pragma once
// Finds one face in camera frames: its box, 68 landmark points (jaw 0-16, brows 17-26, nose
// 27-35, eyes 36-47, mouth 48-67), the head pose and a score. Detection runs on a frame reduced
// to `detectWidth`; between detections the points are followed from the previous ones, with a
// new detection every `redetectEvery` frames and whenever the face is lost. Several faces: the
// largest. The shape model is the 68-point predictor that Debian's libdlib-data installs.
#include "platform/av/Frame.h"
#include "platform/foundation/Error.h"

#include <array>
#include <filesystem>
#include <memory>

namespace facescan {

struct FacePoint {
    double x = 0;
    double y = 0;
};

struct FaceBox {
    double x = 0, y = 0, width = 0, height = 0;
};

struct FaceObservation {
    bool found = false;
    FaceBox box;                         // in the frame's pixels
    std::array<FacePoint, 68> points{};  // in the frame's pixels
    // Head pose: identity when the face looks straight into the camera; yaw turns about the
    // vertical axis, pitch about the horizontal one (degrees, from the same rotation).
    double qw = 1, qx = 0, qy = 0, qz = 0;
    double yaw = 0, pitch = 0, roll = 0;
    double score = 0;       // 0..1: how sure the detector was of the face
    bool detected = false;  // this frame ran the detector (else the points were followed)
};

class FaceModel;

class FaceAnalyzer {
public:
    struct Options {
        int detectWidth = 320;
        int redetectEvery = 6;
    };

    // Where the shape model is looked for: $QV_FACE_MODEL, else Debian's path.
    static std::filesystem::path defaultModelPath();
    static bool modelInstalled();
    // Loaded once per process and shared (the file is large); nullptr and `error` when missing
    // or unreadable.
    static std::shared_ptr<const FaceModel> sharedModel(foundation::Error* error = nullptr);

    explicit FaceAnalyzer(std::shared_ptr<const FaceModel> model, Options options);
    explicit FaceAnalyzer(std::shared_ptr<const FaceModel> model);
    ~FaceAnalyzer();
    FaceAnalyzer(const FaceAnalyzer&) = delete;
    FaceAnalyzer& operator=(const FaceAnalyzer&) = delete;

    // One frame of a sequence (follows the face between detections).
    FaceObservation track(const av::Frame& frame);
    // One picture on its own: always detects.
    FaceObservation analyze(const av::Frame& frame);
    // A photo's largest face at the photo's own size (small faces too: a photo of up to 1600
    // pixels is also searched at twice its size), for placing it rather than following it.
    FaceObservation findInPhoto(const av::Frame& photo);
    void reset();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace facescan

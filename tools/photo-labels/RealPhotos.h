// The real-photo evaluation set of the quadrangle finder: photographs that Debian packages ship,
// read from their installed paths, with document outlines labelled by hand (real_photos.json
// beside this file), scenes without a document, and the classical contour method the finder is
// compared with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace realphotos {

struct Point {
    double x = 0;
    double y = 0;
};
// Corners top-left, top-right, bottom-right, bottom-left in image pixels.
using Outline = std::array<Point, 4>;

struct Photo {
    std::string name;
    std::string part;  // "tuning" or "held-out"
    std::string kind;  // "board", "form", "box"
    std::string path;
    Outline outline;
};

struct Scene {
    std::string name;
    std::string description;
    std::string path;
    std::optional<std::array<int, 4>> crop;  // x, y, width, height
};

struct PhotoSet {
    std::vector<Photo> photos;
    std::vector<Scene> document_free;
};

// Reads a label file; throws std::runtime_error naming what is wrong with it.
PhotoSet LoadPhotoSet(const std::string& path);
// The label file of this source tree.
std::string DefaultPhotoSetPath();

// Packed RGB pixels.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// The file's pixels as RGB, cut to `crop` when given; throws std::runtime_error when the file
// cannot be read or the crop leaves the image.
RgbImage LoadRgb(const std::string& path, const std::optional<std::array<int, 4>>& crop = std::nullopt);

// `count` frames of a hand-held camera over a still scene: 92 % wide windows of the image,
// shifted along a small loop (the same frames on every run).
std::vector<RgbImage> HandHeldFrames(const RgbImage& image, int count);

// The largest corner distance over the truth's longer diagonal, for the cyclic order and
// direction of the found corners that fits best.
double OutlineError(Outline found, const Outline& truth);

// Canny (50, 150) over a 5 x 5 Gaussian of the grey image at 320 pixels on the shorter side,
// contours, polygons at 2 % of their perimeter, and the largest convex four-sided one that
// covers at least 5 % of the image; corners in image pixels.
std::optional<Outline> ContourPeer(const RgbImage& image);
// The same over packed pixels: 3 channels RGB, 4 channels BGRA; nothing for other layouts.
std::optional<Outline> ContourPeer(const uint8_t* pixels, int width, int height, int channels);

}  // namespace realphotos

#pragma once
// What the strip search found along one document side.

#include "engine/geometry/Geometry.h"
#include "engine/refinder/Line.h"
#include "platform/minimg/MinImg.h"

#include <vector>

namespace nq::refinder {

class LineData {
public:
    LineData() = default;
    ~LineData();
    // Owns its edge image: moved, never copied.
    LineData(LineData&& other) noexcept;
    LineData& operator=(LineData&& other) noexcept;
    LineData(const LineData&) = delete;
    LineData& operator=(const LineData&) = delete;

    // Frees the image and clears the lines; the region stays.
    void Clean();
    // Clean, then remember the side's search region.
    void Assign(const nq::rect2<int>& region);
    // Clean, then keep a deep copy of img; the kit's status of the copy.
    int AttachImage(const MinImg* img);

    // Lines in full-image pixels with unit normals, strongest first.
    std::vector<Line> lines;
    // The side's search region in image pixels.
    nq::rect2<int> region;
    // The region's edge image at the strip search's working scale, in the region's own
    // orientation: its size over the region's gives the scale from image pixels.
    MinImg image;
};

}  // namespace nq::refinder

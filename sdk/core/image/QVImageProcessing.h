#pragma once
// Grey copies of photos and two sharpness measures over them.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/ui/Image.h"

// Largest value of the Laplacian (aperture 1, replicated border) of a width x height grey
// image, as a signed 16-bit number; 0 for an empty image.
int estimateLaplacianSharpness(std::uint8_t* bytes, std::uint32_t width, std::uint32_t height);
// Canny edge pixels (thresholds 175/225, aperture 3, L1 norm) per thousand pixels. Leaves the
// edge map in `bytes`; 0 for an empty image.
double estimateCannySharpness(std::uint8_t* bytes, std::uint32_t width, std::uint32_t height);
// The value for the main screen's height in points, else for -1, else for 667, else 0.
double QVConstantForSize(const std::map<double, double>& table);

class QVImageProcessing {
public:
    // One byte per pixel: the truncated mean of the three colour channels. Empty for an empty image.
    static std::vector<std::uint8_t> getBWDataForImage(const ui::Image& image);
    // Both read width x height bytes of `data` (copied, so the caller's buffer is kept); 0 when
    // the data is shorter than that.
    static int laplaceSharpnessForBWData(std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height);
    static double cannySharpnessForBWData(std::span<const std::uint8_t> data, std::uint64_t width,
                                          std::uint64_t height);
    static ui::Image imageFromBWData(std::span<const std::uint8_t> data, const ui::Image& original);
    static ui::Image imageFromBWData(std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t height,
                                     double scale, ui::ImageOrientation orientation);
};

/*
 * Turns an image into packed grey bytes, rates the sharpness of such bytes in two ways, and builds
 * an image from them again. The sharpness members of QVImageProcessing check size and data length
 * and work on a copy; the free functions then hand the pixels to OpenCV, whose dimensions are
 * signed ints. A size that doesn't fit gives 0 or a default-constructed image.
 */
#include "sdk/core/image/QVImageProcessing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/ui/DeviceProfile.h"

namespace {
// Keeps width times height within int. Dividing avoids forming a product that could overflow, and
// w > 0 is tested first so nothing is divided by zero: with w at 65536, h may be at most 32767.
bool validSize(std::uint64_t w, std::uint64_t h) {
    return w > 0 && h > 0 && w <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) &&
           h <= static_cast<std::uint64_t>(std::numeric_limits<int>::max()) / w;
}
}  // namespace

int estimateLaplacianSharpness(std::uint8_t* bytes, std::uint32_t width, std::uint32_t height) {
    if (!bytes || !validSize(width, height)) return 0;
    const cv::Mat grey(static_cast<int>(height), static_cast<int>(width), CV_8UC1, bytes);
    cv::Mat lap(grey.size(), CV_16SC1);
    // Each value is the sum of the four neighbours minus four times the pixel, from -1020 to 1020,
    // which needs more than eight bits. Repeating the border pixels keeps a flat image at 0.
    cv::Laplacian(grey, lap, CV_16S, 1, 1, 0, cv::BORDER_REPLICATE);
    // The largest signed value counts, not the largest magnitude; the start value lies below every
    // possible result.
    std::int16_t best = -32767;
    for (int y = 0; y < lap.rows; ++y) {
        const auto* row = lap.ptr<std::int16_t>(y);
        for (int x = 0; x < lap.cols; ++x) best = std::max(best, row[x]);
    }
    return best;
}

double estimateCannySharpness(std::uint8_t* bytes, std::uint32_t width, std::uint32_t height) {
    if (!bytes || !validSize(width, height)) return 0;
    cv::Mat grey(static_cast<int>(height), static_cast<int>(width), CV_8UC1, bytes);
    // Writes the edge map over the caller's pixels, which is why cannySharpnessForBWData passes a
    // copy.
    cv::Canny(grey, grey, 225, 175, 3, false);
    const int edges = cv::countNonZero(grey);
    const std::int32_t pixels = static_cast<std::int32_t>(height) * static_cast<std::int32_t>(width);
    // Edge pixels per thousand: 3072 edges in 640 by 480 pixels give 10.
    return static_cast<double>(edges) * 1000.0 / pixels;
}

double QVConstantForSize(const std::map<double, double>& table) {
    const double height = ui::DeviceProfile::current().screenBounds().height();
    // The exact screen height wins, then -1, then 667. With entries for -1 and 667 and a height of
    // 812, the -1 entry is used.
    for (const double key : {height, -1.0, 667.0})
        if (auto it = table.find(key); it != table.end()) return static_cast<float>(it->second);
    return 0;
}

std::vector<std::uint8_t> QVImageProcessing::getBWDataForImage(const ui::Image& image) {
    // The pixels come packed at four bytes each whatever the bitmap's stride and channels.
    const std::vector<std::uint8_t> bgra = image.bgraBytes();
    std::vector<std::uint8_t> out;
    out.reserve(bgra.size() / 4);
    // The fourth byte is ignored and the average rounds down: 10, 20 and 40 give 23.
    for (size_t i = 0; i + 3 < bgra.size(); i += 4)
        out.push_back(static_cast<std::uint8_t>((bgra[i] + bgra[i + 1] + bgra[i + 2]) / 3));
    return out;
}

int QVImageProcessing::laplaceSharpnessForBWData(std::span<const std::uint8_t> data, std::uint64_t width,
                                                 std::uint64_t height) {
    // validSize comes first, so width * height can't overflow; surplus bytes at the end are
    // ignored.
    if (!validSize(width, height) || data.size() < width * height || width > UINT32_MAX || height > UINT32_MAX)
        return 0;
    std::vector<std::uint8_t> copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(width * height));
    return estimateLaplacianSharpness(copy.data(), static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height));
}

double QVImageProcessing::cannySharpnessForBWData(std::span<const std::uint8_t> data, std::uint64_t width,
                                                  std::uint64_t height) {
    if (!validSize(width, height) || data.size() < width * height || width > UINT32_MAX || height > UINT32_MAX)
        return 0;
    std::vector<std::uint8_t> copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(width * height));
    const double v =
        estimateCannySharpness(copy.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    // Truncated to an integer, then to a signed 16-bit value, as the preview shows it.
    return static_cast<std::int16_t>(static_cast<std::int64_t>(v));
}

ui::Image QVImageProcessing::imageFromBWData(std::span<const std::uint8_t> data, const ui::Image& original) {
    return imageFromBWData(data, static_cast<std::uint64_t>(original.pixelWidth()),
                           static_cast<std::uint64_t>(original.pixelHeight()), original.scale(),
                           original.orientation());
}

ui::Image QVImageProcessing::imageFromBWData(std::span<const std::uint8_t> data, std::uint64_t width,
                                             std::uint64_t height, double scale, ui::ImageOrientation orientation) {
    if (!validSize(width, height)) return {};
    // The grey rows have no padding, so the width also serves as the row length.
    return ui::Image::fromPixels(static_cast<int>(width), static_cast<int>(height), static_cast<int>(width),
                                 ui::PixelFormat::Gray8, data, scale, orientation);
}

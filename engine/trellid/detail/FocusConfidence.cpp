/*
 * Averages the channels into one 8-bit image, counts scaled neighbour differences of its central
 * zone in four histograms, and returns the smallest of their quantiles. Using a high quantile
 * instead of the maximum keeps a few extreme pixels from deciding the result.
 */
#include "engine/trellid/detail/FocusConfidence.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "engine/image/ImageKit.h"
#include "engine/utils/ThrowIfCallFailed.h"
#include "platform/minimg/MinImg.h"

namespace nq::trellid {

namespace {

using Histogram = std::array<std::int64_t, 256>;

// Adding 3 before dividing by 7 rounds to the nearest integer: a difference of 10 gives 143 / 7 =
// 20 with weight 14 and 103 / 7 = 14 with weight 10. The cap at 255 keeps the index inside the
// histogram; weight 14 reaches it from a difference of 128 on.
int Bin(int weight, int difference) { return std::min((weight * std::abs(difference) + 3) / 7, 255); }

// Smallest bin whose cumulative count reaches `target`; 256 when none does.
int Quantile(const Histogram& histogram, std::int64_t target) {
    std::int64_t sum = 0;
    for (int b = 0; b < 256; ++b) {
        sum += histogram[b];
        if (sum >= target) return b;
    }
    return 256;
}

}  // namespace

double ComputeFocusConfidence(const MinImg* zone_image) {
    // Must come first: the rows are read as bytes below.
    NQ_THROW_IF_CALL_FAILED(AssureMinImageFits(zone_image, TYP_UINT8));
    detail::ScopedMinImg image;
    NQ_THROW_IF_CALL_FAILED(CloneDimensionedMinImagePrototype(&image, zone_image, 1));
    NQ_THROW_IF_CALL_FAILED(ReduceImageChannels(&image, zone_image, COOP_AVE));

    // The zone keeps a right and a lower neighbour of every pixel inside the image.
    const int w = image.get().width;
    const int h = image.get().height;
    const int x0 = std::max(w / 4, 0);
    const int y0 = std::max(h / 4, 0);
    // A width of 8 gives x0 = 2 and zw = min(4, 5) = 4, so columns 2 to 5. A width of 1 gives zw =
    // 0.
    const int zw = std::min(std::max(w / 2, 0), w - 1 - x0);
    const int zh = std::min(std::max(h / 2, 0), h - 1 - y0);
    static constexpr const char* kNoPixels = "Failed to check image focus: number of accumulated pixels <= 0";
    // Catches an image that is too low; one that is too narrow adds no pixel and is caught by the
    // check on n after the loops.
    if (zh <= 0) throw std::runtime_error(kNoPixels);

    Histogram horizontal{}, vertical{}, diagonal{}, antidiagonal{};
    std::int64_t n = 0;
    for (int y = y0; y < y0 + zh; ++y) {
        const std::uint8_t* row = GetMinImageLine(&image, y, BO_VOID);
        const std::uint8_t* below = GetMinImageLine(&image, y + 1, BO_VOID);
        if (row == nullptr || below == nullptr)
            throw std::runtime_error("Failed to check image focus: bad get_line result");
        for (int x = x0; x < x0 + zw; ++x) {
            const int p = row[x], r = row[x + 1], d = below[x], g = below[x + 1];
            ++horizontal[Bin(14, p - r)];
            ++vertical[Bin(14, p - d)];
            ++diagonal[Bin(10, p - g)];
            // Compares the other two corners of the same 2 x 2 block.
            ++antidiagonal[Bin(10, d - r)];
            ++n;
        }
    }
    if (n <= 0) throw std::runtime_error(kNoPixels);

    // Rounds to the nearest count: 100 pixels give 95. The target never exceeds n, so each
    // quantile is found within the 256 bins.
    const auto target = static_cast<std::int64_t>(static_cast<double>(n) * 0.95 + 0.5);
    return std::min({Quantile(horizontal, target), Quantile(vertical, target), Quantile(diagonal, target),
                     Quantile(antidiagonal, target)});
}

}  // namespace nq::trellid

// The grey images the evidence is measured on (a 3 x 3 box, a 5 x 5 Gaussian) and the edge map
// the outline proposals start from.
#include "engine/refinder/detail/Evidence.h"
#include "engine/refinder/detail/EvidenceSteps.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace nq::refinder {

namespace {

// A 3 x 3 box of raw (w x h) into plane: sums of three rows, then of three of their columns
// (fewer at the image's border).
void Box(const std::vector<uint8_t>& raw, int w, int h, GreyImage& plane) {
    plane.width = w, plane.height = h;
    plane.pixels.assign(raw.size(), 0);
    // Holds one sum per column over up to three rows, so each output pixel only has to add
    // neighbouring column sums.
    std::vector<int> rows(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, h - 1), ny = y1 - y0 + 1;
        std::fill(rows.begin(), rows.end(), 0);
        for (int yy = y0; yy <= y1; ++yy) {
            const uint8_t* row = raw.data() + static_cast<size_t>(yy) * w;
            for (int x = 0; x < w; ++x) rows[x] += row[x];
        }
        uint8_t* out = plane.pixels.data() + static_cast<size_t>(y) * w;
        const auto box = [&](int x) {
            const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, w - 1), n = ny * (x1 - x0 + 1);
            int sum = 0;
            for (int xx = x0; xx <= x1; ++xx) sum += rows[xx];
            return uint8_t((sum + n / 2) / n);
        };
        // The fixed divisor 9 further down holds only where all nine cells exist; border pixels
        // and narrow images divide by their real cell count n, as small as 1.
        if (w < 3 || ny != 3) {
            for (int x = 0; x < w; ++x) out[x] = box(x);
            continue;
        }
        out[0] = box(0);
        for (int x = 1; x + 1 < w; ++x) out[x] = uint8_t((rows[x - 1] + rows[x] + rows[x + 1] + 4) / 9);
        out[w - 1] = box(w - 1);
    }
}

}  // namespace

// Returns -1 before touching grey when the input is unusable. Channels past the third are ignored.
int MakeGrey(const MinImg& image, GreyImage& grey) {
    if (!image.data || image.width <= 0 || image.height <= 0 || image.type != TYP_UINT8 || image.channels < 1)
        return -1;
    const int w = image.width, h = image.height, ch = image.channels;
    std::vector<uint8_t> raw(static_cast<size_t>(w) * h);
    // Two colour-opponent planes of a colour frame, 128 for a grey pixel.
    std::vector<uint8_t> first(ch >= 3 ? raw.size() : 0), second(first.size());
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
        const size_t at = static_cast<size_t>(y) * w;
        uint8_t* out = raw.data() + at;
        if (ch >= 3) {
            for (int x = 0; x < w; ++x) {
                const int c0 = row[x * ch], c1 = row[x * ch + 1], c2 = row[x * ch + 2];
                out[x] = uint8_t((c0 + c1 + c2 + 1) / 3);
                // The offsets keep both planes inside a byte: 1..511 halves to 0..255 and 2..1022
                // quarters to the same range. Channels 200, 100, 30 give 178 here and 188 in the
                // second plane.
                first[at + x] = uint8_t((c0 - c1 + 256) / 2);
                second[at + x] = uint8_t((c0 + c1 - 2 * c2 + 512) / 4);
            }
        } else {
            for (int x = 0; x < w; ++x) out[x] = row[x * ch];
        }
    }
    // The box keeps noise and print grain out of the side samples.
    Box(raw, w, h, grey);
    // Drops the planes of an earlier colour frame when grey is reused for a single-channel one.
    grey.opponents.clear();
    if (ch >= 3) {
        grey.opponents.resize(2);
        Box(first, w, h, grey.opponents[0]);
        Box(second, w, h, grey.opponents[1]);
    }
    return 0;
}

// Writes only the size and pixels of grey; opponents stay as they were.
int MakeContourGrey(const MinImg& image, GreyImage& grey) {
    if (!image.data || image.width <= 0 || image.height <= 0 || image.type != TYP_UINT8 || image.channels < 1)
        return -1;
    const int w = image.width, h = image.height, ch = image.channels;
    // One pass can reach 16 * 255 = 4080, too much for a byte. Dividing only after both passes
    // also avoids rounding twice.
    std::vector<int> raw(static_cast<size_t>(w) * h), across(raw.size());
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
        int* out = raw.data() + static_cast<size_t>(y) * w;
        for (int x = 0; x < w; ++x)
            out[x] = ch >= 3 ? (row[x * ch] + row[x * ch + 1] + row[x * ch + 2] + 1) / 3 : row[x * ch];
    }
    // 1 4 6 4 1 along rows, then along columns, the border repeated.
    static constexpr int kTaps[5] = {1, 4, 6, 4, 1};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // At x = 0 the taps 1, 4 and 6 all read column 0, so the weights still total 16.
            int sum = 0;
            for (int k = -2; k <= 2; ++k)
                sum += kTaps[k + 2] * raw[static_cast<size_t>(y) * w + std::clamp(x + k, 0, w - 1)];
            across[static_cast<size_t>(y) * w + x] = sum;
        }
    grey.width = w, grey.height = h;
    grey.pixels.assign(raw.size(), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Both passes together weigh 256, so white sums to 65280 and still comes out as 255
            // after rounding.
            int sum = 0;
            for (int k = -2; k <= 2; ++k)
                sum += kTaps[k + 2] * across[static_cast<size_t>(std::clamp(y + k, 0, h - 1)) * w + x];
            grey.pixels[static_cast<size_t>(y) * w + x] = uint8_t((sum + 128) / 256);
        }
    return 0;
}

}  // namespace nq::refinder

namespace nq::refinder::evidence {

// Takes gradients, thins them to ridges at or above low, then keeps the ridges connected to a
// pixel at or above high. Returns 1 for an edge and 0 elsewhere; the outermost pixels stay 0
// because they lack a full neighbourhood.
std::vector<uint8_t> EdgeMap(const GreyImage& grey, int low, int high) {
    const int w = grey.width, h = grey.height;
    std::vector<int> mag(static_cast<size_t>(w) * h, 0);
    std::vector<uint8_t> dir(mag.size(), 0);
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const auto g = [&](int dx, int dy) { return int(grey.at(x + dx, y + dy)); };
            const int gx = g(1, -1) + 2 * g(1, 0) + g(1, 1) - g(-1, -1) - 2 * g(-1, 0) - g(-1, 1);
            const int gy = g(-1, 1) + 2 * g(0, 1) + g(1, 1) - g(-1, -1) - 2 * g(0, -1) - g(1, -1);
            const size_t i = static_cast<size_t>(y) * w + x;
            // Each Sobel sum reaches at most 1020 in size, so low and high are compared on a scale
            // of 0 to 2040.
            mag[i] = std::abs(gx) + std::abs(gy);
            // Cross-multiplied to stay in integers: ax = 100, ay = 40 gives 40000 <= 41400 and
            // direction 0, while ay = 50 fails both tests and is diagonal.
            const int ax = std::abs(gx), ay = std::abs(gy);
            // 0: across x, 1: across y, 2 and 3: the diagonals (tan 22.5 ~ 0.414).
            dir[i] = ay * 1000 <= ax * 414 ? 0 : ax * 1000 <= ay * 414 ? 1 : (gx > 0) == (gy > 0) ? 2 : 3;
        }
    std::vector<uint8_t> edge(mag.size(), 0);  // 1 candidate, 2 edge
    std::vector<int32_t> stack;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const int i = y * w + x;
            if (mag[i] < low) continue;
            const int step = dir[i] == 0 ? 1 : dir[i] == 1 ? w : dir[i] == 2 ? w + 1 : w - 1;
            // Strict on one side only, so a ridge two pixels wide keeps one: in 40, 90, 90, 40 the
            // first 90 passes and the second fails.
            if (mag[i] > mag[i - step] && mag[i] >= mag[i + step]) edge[i] = 1;
        }
    for (int i = 0; i < w * h; ++i) {
        if (edge[i] != 1 || mag[i] < high) continue;
        edge[i] = 2;
        stack.assign(1, i);
        while (!stack.empty()) {
            const int j = stack.back();
            stack.pop_back();
            // Column and row are recovered so that a neighbour cannot wrap from the end of one row
            // into the next.
            const int x = j % w, y = j / w;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
                    const int k = j + dy * w + dx;
                    // Marking before pushing lets each pixel enter the stack at most once.
                    if (edge[k] == 1) edge[k] = 2, stack.push_back(k);
                }
        }
    }
    // Candidates that no strong pixel reached are still 1 and become 0 here.
    for (uint8_t& e : edge) e = e == 2;
    return edge;
}

}  // namespace nq::refinder::evidence

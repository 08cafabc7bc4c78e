// The edge filter of the line finder: near-horizontal edges of an image as a thinned,
// smoothed one-channel map.
#include "engine/refinder/detail/LineFinder.h"
#include "engine/refinder/detail/OwnedImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nq::refinder {
namespace {

using detail::OwnedImage;

// Traces chains of edge pixels through consecutive rows of t (the transposed row
// differences: a row of t is a column of the image), keeps the long ones redrawn with
// their mean value and erases the rest. Raises count when one more long chain shows up
// than lines_count.
void KeepLongEdgeChains(const MinImg& t, int lines_count, int& count) {
    const int rows = t.height;  // image width W
    const int width = t.width;  // image height H - 1
    std::vector<EdgeComp> chains;
    chains.reserve(1000);
    if (width >= 3) {  // image height of 4 or more
        for (int r = 0; r < rows; ++r) {
            uint8_t* row = GetMinImageLine(&t, r);
            for (int x = 1; x <= width - 2; ++x) {
                if (!row[x]) continue;
                EdgeComp c;
                c.points.reserve(rows);
                auto add = [&c](int px, int py, uint8_t* pixel) {
                    const int v = *pixel;
                    if (c.points.empty()) {
                        c.min_pos = c.max_pos = px;
                        c.min_value = c.max_value = c.sum_value = v;
                    } else {
                        c.min_pos = std::min(c.min_pos, px), c.max_pos = std::max(c.max_pos, px);
                        c.min_value = std::min(c.min_value, v), c.max_value = std::max(c.max_value, v);
                        c.sum_value += v;
                    }
                    c.points.emplace_back(px, py);
                    *pixel = 0;
                };
                add(x, r, &row[x]);
                int pos = x;
                for (int next_r = r + 1; next_r < rows; ++next_r) {
                    uint8_t* next = GetMinImageLine(&t, next_r);
                    int found = -1;
                    for (const int p : {pos - 1, pos, pos + 1}) {
                        if (p >= 0 && p < width && next[p]) {
                            found = p;
                            break;
                        }
                    }
                    if (found < 0) break;
                    add(found, next_r, &next[found]);
                    pos = found;
                }
                chains.push_back(std::move(c));
            }
        }
    }
    std::stable_sort(chains.begin(), chains.end());
    if (lines_count >= 0 && chains.size() > static_cast<size_t>(lines_count) &&
        static_cast<double>(chains[lines_count].points.size()) > 0.2 * rows + 1)
        count = lines_count + 1;
    if (chains.empty()) return;
    const double p0 = static_cast<double>(chains.front().points.size());
    for (const EdgeComp& c : chains) {
        const int p = static_cast<int>(c.points.size());
        if (p < 0.1 * p0 + 0.5) break;
        const double drift = 1.0 - 0.4 * (c.max_pos - c.min_pos) / p;
        const int v = std::clamp(static_cast<int>(drift * (c.sum_value / p)), 0, 255);
        for (const auto& pt : c.points) GetMinImageLine(&t, pt.y)[pt.x] = static_cast<uint8_t>(v);
    }
}

}  // namespace

int LineFinder::EdgeFilterImage(MinImg* dst, const MinImg* src, int& count) const {
    count = settings.lines_count;
    if (!dst || !src) return MIN_BAD_ARGS;
    if (int s = AssureMinImageFits(src, TYP_UINT8); s < 0) return s;
    const int w = src->width, h = src->height;
    if (int s = AssureMinImageFits(dst, TYP_UINT8, 1, w, h); s < 0) return s;
    if (w < 1 || h < 1) return 0;
    if (h < 2) return ZeroFillMinImage(dst);

    // Closing then opening along columns: thin horizontal details vanish.
    OwnedImage a, b;
    if (int s = CloneMinImagePrototype(a.get(), src); s < 0) return s;
    if (int s = CloneMinImagePrototype(b.get(), src); s < 0) return s;
    if (int s = DilateImage(a.get(), src, 0, 1, BO_VOID, nullptr); s < 0) return s;
    if (int s = ErodeImage(b.get(), a.get(), 0, 2, BO_VOID, nullptr); s < 0) return s;
    if (int s = DilateImage(a.get(), b.get(), 0, 1, BO_VOID, nullptr); s < 0) return s;

    MinImg upper, lower;
    if (int s = GetMinImageRegion(&upper, a.get(), 0, 0, w, h - 1); s < 0) return s;
    if (int s = GetMinImageRegion(&lower, a.get(), 0, 1, w, h - 1); s < 0) return s;
    OwnedImage diff;
    if (int s = NewMinImagePrototype(diff.get(), w, h - 1, src->channels, TYP_UINT8); s < 0) return s;
    if (int s = MergeImage(diff.get(), &upper, &lower, BIOP_ADF); s < 0) return s;
    OwnedImage grey;
    if (src->channels >= 2) {
        if (int s = NewMinImagePrototype(grey.get(), w, h - 1, 1, TYP_UINT8); s < 0) return s;
        if (int s = ReduceImageChannels(grey.get(), diff.get(), COOP_AVE); s < 0) return s;
    } else {
        std::swap(grey.img, diff.img);
    }

    // Per-column work runs along the rows of the transpose.
    OwnedImage t;
    if (int s = CloneTransposedMinImagePrototype(t.get(), grey.get()); s < 0) return s;
    if (int s = TransposeMinImage(t.get(), grey.get()); s < 0) return s;
    if (int s = NonMaxSupression(t.img, w, h - 1); s < 0) return s;
    CarpetFilter(t.img, w, h - 1);
    if (settings.use_components) KeepLongEdgeChains(t.img, settings.lines_count, count);

    if (int s = TransposeMinImage(grey.get(), t.get()); s < 0) return s;
    std::memset(GetMinImageLine(dst, 0), 0, static_cast<size_t>(w));
    MinImg below;
    if (int s = GetMinImageRegion(&below, dst, 0, 1, w, h - 1); s < 0) return s;
    if (int s = GaussFilterImage(&below, grey.get(), 0.0, 1.0, BO_VOID, nullptr); s < 0) return s;
    return 0;
}

int LineFinder::NonMaxSupression(MinImg& img, int rows, int width) const {
    if (rows <= 0) return 0;
    if (rows > img.height || width > img.width || width < 0) return MIN_BAD_ARGS;
    std::vector<uint8_t> b(static_cast<size_t>(width));
    const int t = settings.gradient_threshold;
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = GetMinImageLine(&img, r);
        if (!row) return MIN_BAD_ARGS;
        std::copy(row, row + width, b.begin());
        std::fill(row, row + width, uint8_t{0});
        if (width <= 2) continue;
        int x = 1;
        while (x < width - 1) {
            if (b[x] <= t) {
                ++x;
                continue;
            }
            while (x < width - 1 && b[x + 1] >= b[x]) ++x;
            int j = x;
            while (j >= 2 && b[j - 1] == b[x]) --j;
            row[(x + j) / 2] = 255;
            while (x < width - 1 && b[x + 1] <= b[x]) ++x;
        }
    }
    return 0;
}

int LineFinder::CarpetFilter(MinImg& img, int rows, int width) const {
    const double scale = width / 3;
    if (scale <= 0) return 0;
    rows = std::min(rows, img.height);
    width = std::min(width, img.width);
    std::vector<int> pos;
    pos.reserve(static_cast<size_t>(width) / 2 + 1);
    for (int r = 0; r < rows; ++r) {
        uint8_t* row = GetMinImageLine(&img, r);
        pos.clear();
        for (int x = 0; x < width; ++x)
            if (row[x]) pos.push_back(x);
        const size_t n = pos.size();
        if (n <= 1) continue;
        for (size_t k = 0; k < n; ++k) {
            const int prev = k > 0 ? pos[k - 1] : 2 * pos[0] - pos[1];
            const int next = k + 1 < n ? pos[k + 1] : 2 * pos[n - 1] - pos[n - 2];
            const double f = std::max(pos[k] - prev, next - pos[k]) / scale;
            row[pos[k]] = static_cast<uint8_t>(row[pos[k]] * std::sqrt(std::max(0.15, std::min(1.0, f))));
        }
    }
    return 0;
}

}  // namespace nq::refinder

// Binomial smoothing of the kit: (1 4 6 4 1) / 16 along both axes, a cheap integer stand-in for a
// Gaussian of sigma 1, with the edge rows and columns repeated beyond the image.

#include "platform/minimg/MinImg.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

int BinomialBlurImage(const MinImg* dst, const MinImg* src) {
    if (!dst || !src || src->type != TYP_UINT8 || dst->type != TYP_UINT8 || !src->data || !dst->data ||
        dst->width != src->width || dst->height != src->height || dst->channels != src->channels || src->width <= 0 ||
        src->height <= 0)
        return MIN_BAD_ARGS;
    const int w = src->width, h = src->height, ch = src->channels;
    const size_t n = static_cast<size_t>(w) * ch;
    // The pass down the columns, 16 times the mean; kept per thread, as the edge filter's buffers.
    thread_local std::vector<uint16_t> columns;
    columns.resize(n * h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* r[5];
        for (int t = 0; t < 5; ++t) r[t] = GetMinImageLine(src, std::clamp(y + t - 2, 0, h - 1));
        uint16_t* out = columns.data() + static_cast<size_t>(y) * n;
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint16_t>(r[0][i] + 4 * r[1][i] + 6 * r[2][i] + 4 * r[3][i] + r[4][i]);
    }
    const auto at = [&](const uint16_t* row, int x, int c) -> uint32_t {
        return row[static_cast<size_t>(std::clamp(x, 0, w - 1)) * ch + c];
    };
    for (int y = 0; y < h; ++y) {
        const uint16_t* in = columns.data() + static_cast<size_t>(y) * n;
        uint8_t* out = GetMinImageLine(dst, y);
        for (int x = 0; x < w; ++x) {
            const bool inner = x >= 2 && x + 2 < w;
            for (int c = 0; c < ch; ++c) {
                const size_t i = static_cast<size_t>(x) * ch + c;
                const uint32_t v =
                    inner ? in[i - 2 * ch] + 4u * in[i - ch] + 6u * in[i] + 4u * in[i + ch] + in[i + 2 * ch]
                          : at(in, x - 2, c) + 4 * at(in, x - 1, c) + 6 * at(in, x, c) + 4 * at(in, x + 1, c) +
                                at(in, x + 2, c);
                out[i] = static_cast<uint8_t>((v + 128) >> 8);
            }
        }
    }
    return 0;
}

/*
 * Checks the image kit's basic operations: allocating and cloning headers, wrapping foreign
 * memory, copying, region views, flips and turns, fills and channel copies. Most tests build a
 * small image, run one kit call, check its status and compare the samples, read row by row, with
 * values worked out by hand. The larger reorder tests fill a padded image with pseudo-random
 * bytes, run the call on a view inside it and compare the result with a plain per-pixel mapping,
 * or with the same call made while a scalar scope is alive.
 */
#include "platform/minimg/MinImg.h"
#include "platform/minimg/tests/MinImgTestUtil.h"
#include "platform/simd/Simd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

TEST(MinImgAlloc, RowsAreAlignedTo16BytesWithDataAtTheStart) {
    struct Case {
        int w, h, ch;
        MinTyp type;
        int stride;
    };
    // The expected stride is the row's byte count rounded up to a multiple of 16: 5 * 3 = 15 gives
    // 16, 16 stays 16, 17 gives 32, five 4-byte samples are 20 and give 32, and four doubles fill
    // 32 exactly.
    const Case cases[] = {{5, 3, 3, TYP_UINT8, 16},  {16, 2, 1, TYP_UINT8, 16}, {17, 1, 1, TYP_UINT8, 32},
                          {3, 3, 1, TYP_REAL32, 16}, {5, 2, 1, TYP_UINT32, 32}, {1, 1, 4, TYP_REAL64, 32}};
    for (const auto& c : cases) {
        OwnedImage img(c.w, c.h, c.ch, c.type);
        ASSERT_NE(img.img.data, nullptr);
        EXPECT_EQ(img.img.stride, c.stride) << c.w << "x" << c.h;
        // With an aligned first row and a stride that is a multiple of 16, every later row starts
        // on a 16-byte boundary too.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(img.img.data) % 16, 0u);
        EXPECT_EQ(img.img.memory, MM_OWNED);
    }
}

TEST(MinImgAlloc, RefusesHeadersThatHoldPixelsAndBadSizes) {
    OwnedImage img(4, 4, 1, TYP_UINT8);
    EXPECT_EQ(NewMinImagePrototype(&img, 2, 2, 1, TYP_UINT8), MIN_BAD_ARGS);  // would leak the pixels
    MinImg fresh;
    // The same header goes through all the refused calls and is then set up normally, so a refusal
    // must not leave it looking as if it held pixels.
    EXPECT_EQ(NewMinImagePrototype(&fresh, -1, 2, 1, TYP_UINT8), MIN_BAD_ARGS);
    EXPECT_EQ(NewMinImagePrototype(&fresh, 2, 2, 0, TYP_UINT8), MIN_BAD_ARGS);
    EXPECT_EQ(NewMinImagePrototype(&fresh, 2, 2, 1, TYP_UINT1), MIN_BAD_ARGS);
    // The last argument false asks for the header alone: size and type are set, but data stays
    // null until AllocMinImage supplies the rows.
    EXPECT_EQ(NewMinImagePrototype(&fresh, 2, 2, 1, TYP_UINT8, false), MIN_OK);
    EXPECT_EQ(fresh.data, nullptr);
    EXPECT_EQ(AllocMinImage(&fresh), MIN_OK);
    EXPECT_NE(fresh.data, nullptr);
    EXPECT_EQ(FreeMinImage(&fresh), MIN_OK);
    EXPECT_EQ(fresh.data, nullptr);
    EXPECT_EQ(FreeMinImage(&fresh), MIN_OK);  // freeing twice is harmless
}

TEST(MinImgAlloc, PrototypesTakeSizeChannelsAndType) {
    OwnedImage src(7, 3, 3, TYP_UINT8);
    OwnedImage a, b, c, d, e;
    ASSERT_EQ(CloneMinImagePrototype(&a, src.get()), MIN_OK);
    ASSERT_EQ(CloneResizedMinImagePrototype(&b, src.get(), 2, 9), MIN_OK);
    ASSERT_EQ(CloneDimensionedMinImagePrototype(&c, src.get(), 1), MIN_OK);
    ASSERT_EQ(CloneRetypifiedMinImagePrototype(&d, src.get(), TYP_REAL32), MIN_OK);
    ASSERT_EQ(CloneTransposedMinImagePrototype(&e, src.get()), MIN_OK);
    EXPECT_EQ(CompareMinImagePrototypes(a.get(), src.get()), 0);
    // Each variant replaces only what its call names: the resized one keeps the three channels,
    // and the one below keeps 7 x 3 and takes the new channel count.
    EXPECT_EQ(std::vector<int>({b.img.width, b.img.height, b.img.channels}), std::vector<int>({2, 9, 3}));
    EXPECT_EQ(std::vector<int>({c.img.width, c.img.height, c.img.channels}), std::vector<int>({7, 3, 1}));
    EXPECT_EQ(d.img.type, TYP_REAL32);
    // The stride is worked out anew for the new type instead of being copied: 7 * 3 * 4 = 84
    // bytes, rounded up to 96.
    EXPECT_EQ(d.img.stride, 96);
    EXPECT_EQ(std::vector<int>({e.img.width, e.img.height}), std::vector<int>({3, 7}));
}

TEST(MinImgWrap, StrideZeroMeansPackedRowsAndNullIsRefused) {
    uint8_t buf[30] = {};
    MinImg img;
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&img, buf, 5, 2, 3, TYP_UINT8, 0), MIN_OK);
    // Packed means exactly 5 * 3 = 15 bytes; a wrapped buffer does not get the rounding to 16 that
    // allocated rows get.
    EXPECT_EQ(img.stride, 15);
    EXPECT_EQ(img.memory, MM_VIEW);
    EXPECT_EQ(WrapAlignedBufferWithMinImage(&img, nullptr, 5, 2, 3, TYP_UINT8, 0), MIN_BAD_ARGS);
    EXPECT_EQ(WrapAlignedBufferWithMinImage(&img, buf, -1, 2, 3, TYP_UINT8, 0), MIN_BAD_ARGS);
    EXPECT_EQ(WrapAlignedBufferWithMinImage(&img, buf, 1, 2, -3, TYP_UINT8, 0), MIN_BAD_ARGS);
    // Freeing a view clears the header and leaves the memory alone (ASan would report otherwise).
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&img, buf, 5, 2, 3, TYP_UINT8, 0), MIN_OK);
    EXPECT_EQ(FreeMinImage(&img), MIN_OK);
    EXPECT_EQ(img.data, nullptr);
}

TEST(MinImgCopy, NegativeStrideCopiesRowsUpward) {
    // Three rows of 4 bytes stored bottom-up: row 0 is the last one in memory.
    uint8_t buf[12] = {20, 21, 22, 23, 10, 11, 12, 13, 0, 1, 2, 3};
    MinImg src;
    // The data pointer names row 0, not the lowest address, so it points at the last four bytes;
    // row y then lies at buf + 8 - 4 * y, and row 2 ends up at buf itself.
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&src, buf + 8, 4, 3, 1, TYP_UINT8, -4), MIN_OK);
    OwnedImage dst;
    ASSERT_EQ(CloneMinImagePrototype(&dst, &src), MIN_OK);
    ASSERT_EQ(CopyMinImage(dst.get(), &src), MIN_OK);
    EXPECT_EQ(getPixels(dst.get()), std::vector<int>({0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}));
    // And back into a negative-stride destination.
    uint8_t out[12] = {};
    MinImg back;
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&back, out + 8, 4, 3, 1, TYP_UINT8, -4), MIN_OK);
    ASSERT_EQ(CopyMinImage(&back, dst.get()), MIN_OK);
    // Writing upward must restore the bottom-up byte order, so the raw buffers are compared here,
    // not the pixels as seen through the headers.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), std::vector<uint8_t>(buf, buf + 12));
}

TEST(MinImgCopy, RefusesShortStridesAndMismatchedPrototypes) {
    uint8_t buf[45] = {};
    MinImg src;
    // A row needs 5 * 3 = 15 bytes, so with a stride of 14 neighbouring rows would overlap by one
    // byte; the copy is where this is caught.
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&src, buf, 5, 3, 3, TYP_UINT8, 14), MIN_OK);  // the wrap does not judge
    OwnedImage dst(5, 3, 3, TYP_UINT8);
    EXPECT_EQ(CopyMinImage(dst.get(), &src), MIN_BAD_ARGS);
    // With a single row the stride is never used to step to another one, so even a value below the
    // row's length is accepted.
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&src, buf, 5, 1, 3, TYP_UINT8, 1), MIN_OK);  // one row: any stride
    OwnedImage one(5, 1, 3, TYP_UINT8);
    EXPECT_EQ(CopyMinImage(one.get(), &src), MIN_OK);
    OwnedImage other(5, 3, 1, TYP_UINT8);
    // The stride is now a valid 15, so the refusal below can come only from the channel counts,
    // three against one.
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&src, buf, 5, 3, 3, TYP_UINT8, 15), MIN_OK);
    EXPECT_EQ(CopyMinImage(other.get(), &src), MIN_BAD_ARGS);
}

TEST(MinImgCopy, AssignMakesAnOwnedCopy) {
    uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
    MinImg view;
    ASSERT_EQ(WrapAlignedBufferWithMinImage(&view, buf, 3, 2, 1, TYP_UINT8, 3), MIN_OK);
    OwnedImage copy(9, 9, 1, TYP_UINT8);  // whatever it held is released first
    ASSERT_EQ(AssignMinImage(&copy, &view), MIN_OK);
    // Changing the buffer after the assignment shows that the copy has pixels of its own: its
    // first sample must still read 1.
    buf[0] = 99;
    EXPECT_EQ(copy.img.memory, MM_OWNED);
    // The copy is laid out like any allocated image, with 3-byte rows padded to 16, and does not
    // take over the view's stride of 3.
    EXPECT_EQ(copy.img.stride, 16);
    EXPECT_EQ(getPixels(copy.get()), std::vector<int>({1, 2, 3, 4, 5, 6}));
}

TEST(MinImgRegion, ViewsInsideOnly) {
    OwnedImage img(6, 4, 2, TYP_UINT8);
    std::vector<int> v(48);
    std::iota(v.begin(), v.end(), 0);
    setPixels(img.get(), v);
    MinImg r;
    ASSERT_EQ(GetMinImageRegion(&r, img.get(), 1, 2, 3, 2), MIN_OK);
    EXPECT_EQ(r.memory, MM_VIEW);
    // Samples were numbered in row order, so pixel (1, 2) starts at (2 * 6 + 1) * 2 = 26. Three
    // pixels give 26 to 31, and the next row starts 12 later, at 38.
    EXPECT_EQ(getPixels(&r), std::vector<int>({26, 27, 28, 29, 30, 31, 38, 39, 40, 41, 42, 43}));
    // Columns 4 to 6 would be needed, but the image ends at column 5.
    EXPECT_EQ(GetMinImageRegion(&r, img.get(), 4, 0, 3, 1), MIN_BAD_ARGS);
    EXPECT_EQ(GetMinImageRegion(&r, img.get(), -1, 0, 1, 1), MIN_BAD_ARGS);
    EXPECT_EQ(GetMinImageRegion(&r, img.get(), 6, 4, 0, 0), MIN_OK);  // empty region at the corner
    MinImg unfolded;
    ASSERT_EQ(UnfoldMinImageChannels(&unfolded, img.get()), MIN_OK);
    // Channels become columns: 6 pixels of 2 channels read as 12 pixels of one.
    EXPECT_EQ(unfolded.width, 12);
    EXPECT_EQ(unfolded.channels, 1);
}

TEST(MinImgReorder, TransposeOfBytePixelsMovesEveryPixelForAnyShape) {
    // Shapes around the 16 x 16 and 8 x 8 blocks and the 64-column bands, rows padded, and a source read
    // through a region view (so a word read past a pixel meets the padding, not the next row).
    std::vector<std::pair<int, int>> sizes = {{1, 1},   {8, 8},   {7, 9},   {9, 7},   {16, 3},   {3, 16},  {16, 16},
                                              {17, 25}, {33, 47}, {64, 41}, {41, 64}, {569, 20}, {20, 569}};
    // A linear congruential generator modulo 2^32; its low bits repeat after short periods, so the
    // fill takes the top byte of each state. The fixed start makes every run use the same pixels.
    uint32_t seed = 1;
    for (const int ch : {1, 3, 4}) {
        for (const auto& [w, h] : sizes) {
            OwnedImage big(w + 5, h + 3, ch, TYP_UINT8);
            for (int y = 0; y < h + 3; ++y)
                for (int x = 0; x < w + 5; ++x)
                    for (int c = 0; c < ch; ++c) big.at(x, y, c) = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            MinImg src;
            ASSERT_EQ(GetMinImageRegion(&src, big.get(), 3, 2, w, h), MIN_OK);
            OwnedImage t;
            ASSERT_EQ(CloneTransposedMinImagePrototype(&t.img, &src), MIN_OK);
            ASSERT_EQ(TransposeMinImage(t.get(), &src), MIN_OK);
            // Mismatches are counted and checked once per shape, so a broken path gives one
            // message instead of one for each sample.
            int wrong = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < ch; ++c) wrong += t.at(y, x, c) != big.at(x + 3, y + 2, c);
            EXPECT_EQ(wrong, 0) << w << "x" << h << "x" << ch;
        }
    }
}

TEST(MinImgReorder, FlipsRotationsAndTransposeKeepPixelsTogether) {
    // The second channel is the first plus 100, so a reorder that moved samples instead of whole
    // pixels would break the pairs.
    OwnedImage src(3, 2, 2, TYP_UINT8);
    // pixel (x, y) = (10 y + x, 100 + 10 y + x)
    setPixels(src.get(), {0, 100, 1, 101, 2, 102, 10, 110, 11, 111, 12, 112});
    OwnedImage h(3, 2, 2, TYP_UINT8), v(3, 2, 2, TYP_UINT8), r2(3, 2, 2, TYP_UINT8);
    OwnedImage r1(2, 3, 2, TYP_UINT8), r3(2, 3, 2, TYP_UINT8), t(2, 3, 2, TYP_UINT8);
    ASSERT_EQ(FlipMinImage(h.get(), src.get(), DO_HORIZONTAL), MIN_OK);
    ASSERT_EQ(FlipMinImage(v.get(), src.get(), DirectionOption::DO_VERTICAL), MIN_OK);
    ASSERT_EQ(RotateMinImageBy90(r1.get(), src.get(), 1), MIN_OK);
    ASSERT_EQ(RotateMinImageBy90(r2.get(), src.get(), 2), MIN_OK);
    ASSERT_EQ(RotateMinImageBy90(r3.get(), src.get(), -1), MIN_OK);
    ASSERT_EQ(TransposeMinImage(t.get(), src.get()), MIN_OK);
    EXPECT_EQ(getPixels(h.get()), std::vector<int>({2, 102, 1, 101, 0, 100, 12, 112, 11, 111, 10, 110}));
    EXPECT_EQ(getPixels(v.get()), std::vector<int>({10, 110, 11, 111, 12, 112, 0, 100, 1, 101, 2, 102}));
    // Clockwise: output (x, y) = input (y, H - 1 - x).
    EXPECT_EQ(getPixels(r1.get()), std::vector<int>({10, 110, 0, 100, 11, 111, 1, 101, 12, 112, 2, 102}));
    EXPECT_EQ(getPixels(r2.get()), std::vector<int>({12, 112, 11, 111, 10, 110, 2, 102, 1, 101, 0, 100}));
    // Counter-clockwise: output (x, y) = input (W - 1 - y, x), so the first output pixel is input
    // (2, 0), the pair 2, 102.
    EXPECT_EQ(getPixels(r3.get()), std::vector<int>({2, 102, 12, 112, 1, 101, 11, 111, 0, 100, 10, 110}));
    EXPECT_EQ(getPixels(t.get()), std::vector<int>({0, 100, 10, 110, 1, 101, 11, 111, 2, 102, 12, 112}));
    // A quarter turn of a 3 x 2 image needs a 2 x 3 destination, and r2 is 3 x 2.
    EXPECT_EQ(RotateMinImageBy90(r2.get(), src.get(), 1), MIN_BAD_ARGS);  // wrong shape
    // In place flips twice restore the image.
    ASSERT_EQ(FlipMinImage(h.get(), h.get(), DO_HORIZONTAL), MIN_OK);
    ASSERT_EQ(FlipMinImage(v.get(), v.get(), DO_VERTICAL), MIN_OK);
    EXPECT_EQ(getPixels(h.get()), getPixels(src.get()));
    EXPECT_EQ(getPixels(v.get()), getPixels(src.get()));
}

TEST(MinImgFill, PixelValueAndChannelCopies) {
    OwnedImage img(3, 2, 3, TYP_UINT8);
    // The image has three channels, so only the first three values may appear in the pixels; the 4
    // must not.
    const uint8_t px[4] = {1, 2, 3, 4};
    ASSERT_EQ(FillMinImage(img.get(), px), MIN_OK);
    EXPECT_EQ(getPixels(img.get()), std::vector<int>({1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
    OwnedImage rgb(3, 2, 3, TYP_UINT8);
    const int dstCh[3] = {0, 1, 2}, srcCh[3] = {2, 1, 0};
    // The lists are read in pairs: output channel dstCh[i] takes input channel srcCh[i]. Here that
    // reverses the order, so 1, 2, 3 becomes 3, 2, 1.
    ASSERT_EQ(CopyMinImageChannels(rgb.get(), img.get(), dstCh, srcCh, 3), MIN_OK);
    EXPECT_EQ(rgb.at(2, 1, 0), 3);
    EXPECT_EQ(rgb.at(2, 1, 2), 1);
    // Valid channel indices of a three-channel image are 0 to 2, so 3 is the first one out of
    // range.
    const int bad[1] = {3};
    EXPECT_EQ(CopyMinImageChannels(rgb.get(), img.get(), dstCh, bad, 1), MIN_BAD_ARGS);
    ASSERT_EQ(ZeroFillMinImage(img.get()), MIN_OK);
    EXPECT_EQ(img.at(1, 1, 1), 0);
    EXPECT_STREQ(MinStatusName(MIN_NOT_SUPPORTED), "NOT_SUPPORTED");
    EXPECT_STREQ(MinStatusName(-42), "UKNOWN_ERROR_CODE");
    EXPECT_EQ(GetMinImageBitsPerPixel(img.get()), 24);
    // The image has rows 0 and 1; asking for the row just past them gives null, not an address
    // beyond the pixels.
    EXPECT_EQ(GetMinImageLine(img.get(), 2), nullptr);
}

// The fast paths (camera channel orders, turns of byte pixels, tiles) give the bytes of a plain
// per-pixel copy, on sizes around the tile edge and on padded views.
TEST(MinImgReorder, FastPathsMatchAPlainPixelCopy) {
    struct Case {
        int w, h, ch;
        MinTyp type;
    };
    const Case cases[] = {{1, 1, 4, TYP_UINT8},    {37, 53, 4, TYP_UINT8},  {64, 33, 3, TYP_UINT8},
                          {65, 70, 1, TYP_UINT8},  {33, 31, 3, TYP_UINT16}, {40, 2, 2, TYP_UINT8},
                          {16, 129, 3, TYP_UINT8}, {131, 17, 3, TYP_UINT8}, {2, 40, 3, TYP_UINT8}};
    uint32_t seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.ch << " type " << int(c.type));
        // A view inside a larger image, so rows are padded.
        OwnedImage big(c.w + 5, c.h + 3, c.ch, c.type);
        // The whole allocation is filled, row padding included, so a path that reads beyond the
        // view picks up random bytes and not zeros that might go unnoticed.
        for (int64_t i = 0; i < int64_t(big.img.stride) * big.img.height; ++i)
            big.img.data[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
        MinImg src;
        ASSERT_EQ(GetMinImageRegion(&src, big.get(), 2, 1, c.w, c.h), MIN_OK);
        // Bytes in a whole pixel, 6 for three 16-bit channels; pixels are compared as raw bytes,
        // so one check serves both sample types.
        const int pix = c.ch * GetMinTypeSize(c.type);
        const auto at = [&](const MinImg* m, int x, int y) { return m->data + int64_t(y) * m->stride + x * pix; };
        for (int k = 1; k < 4; ++k) {
            const bool across = k % 2 == 1;
            const int ow = across ? c.h : c.w, oh = across ? c.w : c.h;
            // The output is a view too: bytes around it must stay as they were.
            OwnedImage outer(ow + 3, oh + 2, c.ch, c.type);
            std::memset(outer.img.data, 0xA5, size_t(outer.img.stride) * outer.img.height);
            MinImg out;
            // The view starts at (1, 1) in an image 3 wider and 2 higher, which leaves one column
            // before it, two after it, and one row above and below.
            ASSERT_EQ(GetMinImageRegion(&out, outer.get(), 1, 1, ow, oh), MIN_OK);
            ASSERT_EQ(RotateMinImageBy90(&out, &src, k), MIN_OK);
            for (int y = 0; y < outer.img.height; ++y)
                for (int x = 0; x < outer.img.width; ++x) {
                    const uint8_t* got = at(outer.get(), x, y);
                    // Columns 1 to ow and rows 1 to oh belong to the view; every pixel around them
                    // must still hold the fill byte, or the turn wrote outside its destination.
                    if (x < 1 || y < 1 || x > ow || y > oh) {
                        ASSERT_TRUE(std::all_of(got, got + pix, [](uint8_t b) { return b == 0xA5; }))
                            << "k " << k << " outside at " << x << "," << y;
                        continue;
                    }
                    const int ox = x - 1, oy = y - 1;
                    // The source pixel that must land on output (ox, oy). For k = 1 and a 37 x 53
                    // source, output (0, 0) comes from (0, 52), the lower left corner; k = 2
                    // mirrors both axes, and k = 3 starts from the upper right corner.
                    const int sx = k == 1 ? oy : k == 2 ? c.w - 1 - ox : c.w - 1 - oy;
                    const int sy = k == 1 ? c.h - 1 - ox : k == 2 ? c.h - 1 - oy : ox;
                    ASSERT_EQ(std::memcmp(got, at(&src, sx, sy), pix), 0) << "k " << k;
                }
        }
        if (c.type != TYP_UINT8) continue;
        const int orders[][3] = {{2, 1, 0}, {0, 1, 2}, {1, 0, 2}};
        for (const auto& order : orders) {
            // The channel count is the same for every order, so images with fewer than three
            // channels leave the loop at once.
            if (c.ch < 3) break;
            OwnedImage rgb(c.w, c.h, 3, TYP_UINT8);
            const int dst[3] = {0, 1, 2};
            ASSERT_EQ(CopyMinImageChannels(rgb.get(), &src, dst, order, 3), MIN_OK);
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x)
                    for (int i = 0; i < 3; ++i)
                        ASSERT_EQ(rgb.img.data[int64_t(y) * rgb.img.stride + x * 3 + i], at(&src, x, y)[order[i]]);
        }
        OwnedImage one(c.w, c.h, 1, TYP_UINT8);
        // Takes the last channel into a one-channel image; when the source has only one channel
        // this is channel 0, a plain copy.
        const int dst0[1] = {0}, last[1] = {c.ch - 1};
        ASSERT_EQ(CopyMinImageChannels(one.get(), &src, dst0, last, 1), MIN_OK);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(one.img.data[int64_t(y) * one.img.stride + x], at(&src, x, y)[c.ch - 1]);
    }
}

// The turns' vector paths (three-byte pixels eight by eight, one-byte transposes in blocks of 16
// and 8) against the scalar code, on padded views whose sizes are not multiples of the blocks.
TEST(MinImgReorder, TurnsGiveTheScalarPathsValues) {
    // 7 x 9 holds no whole 8 x 8 block, 8 x 8 is exactly one, and 17 x 33 holds two 16 x 16 blocks
    // with one column and one row left over.
    for (const auto& [w, h] :
         {std::pair{7, 9}, std::pair{8, 8}, std::pair{17, 33}, std::pair{64, 20}, std::pair{131, 70}}) {
        for (const int ch : {1, 3}) {
            OwnedImage big(w + 3, h + 2, ch, TYP_UINT8);
            uint32_t seed = uint32_t(w * 31 + h + ch);
            for (int64_t i = 0; i < int64_t(big.img.stride) * big.img.height; ++i)
                big.img.data[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            MinImg src;
            ASSERT_EQ(GetMinImageRegion(&src, big.get(), 1, 1, w, h), MIN_OK);
            for (int k = 1; k <= 4; ++k) {  // 4: the transpose
                const auto turn = [&](OwnedImage& out) {
                    return k < 4 ? RotateMinImageBy90(out.get(), &src, k) : TransposeMinImage(out.get(), &src);
                };
                // Quarter turns and the transpose swap width and height; only the half turn, k =
                // 2, keeps the shape.
                const bool across = k % 2 == 1 || k == 4;
                OwnedImage vec(across ? h : w, across ? w : h, ch, TYP_UINT8);
                OwnedImage scalar(across ? h : w, across ? w : h, ch, TYP_UINT8);
                ASSERT_EQ(turn(vec), MIN_OK);
                {
                    // The scope covers the second call only. The first has already run outside it,
                    // so the two results come from different settings of the same entry point.
                    simd::ScalarScope off;
                    ASSERT_EQ(turn(scalar), MIN_OK);
                }
                // This proves only that the two paths agree; that the turned pixels are the right
                // ones is checked by the tests above.
                EXPECT_EQ(getPixels(vec.get()), getPixels(scalar.get())) << w << "x" << h << "x" << ch << " k " << k;
            }
        }
    }
}

// The image pool: registration, chains, refusals, buffer reuse, and the preprocessing operations.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/objed/ImagePool.h"
#include "engine/objed/Preprocessing.h"
#include "engine/objed/tests/PoolFixtures.h"

namespace objed {
namespace {

using namespace objed::test;

// Runs a pool on small hand-made images and compares what it derives with values worked out by
// hand or by a plain reference loop. Names are registered through image(), integral() or
// squaredIntegral(), which hand out a record; update() with an image then fills the registered
// records, so the tests keep the pointers and look at them again after each update. Refusals show
// up as a status of -1 and a record whose data stays null. The Preprocessing tests bypass the pool
// and call the Prepare functions on destinations the caller has allocated, checking pixels and,
// where there is one, the status.
PoolPtr newPool() { return PoolPtr(ImagePool::create()); }

// Walks each row by stride but copies only width * channels samples, so padding at the end of a
// row never takes part in a comparison. Channels come out interleaved, pixel by pixel.
std::vector<int> pixels(const MinImg* image) {
    std::vector<int> v;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width * image->channels; ++x) v.push_back(image->data[y * image->stride + x]);
    return v;
}

TEST(ImagePool, IntegralOfTwoByTwo) {
    OwnedImage image(2, 2, 1, {1, 2, 3, 4});
    auto pool = newPool();
    MinImg* integral = pool->integral("gray");
    EXPECT_EQ(integral->data, nullptr);  // registered before any image
    ASSERT_EQ(pool->update(image.get()), 0);
    ASSERT_EQ(integral->width, 3);
    ASSERT_EQ(integral->height, 3);
    EXPECT_EQ(integral->type, TYP_UINT32);
    // The table has an extra zero row and column, so entry (x, y) sums the pixels left of x and
    // above y: (2, 1) is 1 + 2 = 3, (1, 2) is 1 + 3 = 4 and (2, 2) is 1 + 2 + 3 + 4 = 10.
    const uint32_t expected[3][3] = {{0, 0, 0}, {0, 1, 3}, {0, 4, 10}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(integralAt(integral, x, y), expected[y][x]) << x << "," << y;
    EXPECT_EQ(pool->integral("gray"), integral);  // the record never moves
}

// Every entry is the wrapping 32-bit sum of the squares above and left of it: widths around the
// eight-pixel steps, and bright images whose sums pass 2^32.
TEST(ImagePool, SquaredIntegral_SumsTheSquaresInWrappingArithmetic) {
    struct Case {
        int w, h, top;
    };
    for (const Case& c :
         {Case{1, 3, 255}, Case{7, 5, 200}, Case{8, 4, 255}, Case{9, 6, 17}, Case{31, 9, 255}, Case{300, 260, 255}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        std::vector<int> samples(size_t(c.w * c.h));
        // The subtracted part cycles through 0..22, so neighbouring pixels differ and a sum taken
        // from the wrong column shows. In the last case the squares average about 59,580, and
        // 78,000 of them come to roughly 4.65e9, past 2^32 = 4,294,967,296.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = c.top - int(i * 7919 % 23);
        OwnedImage image(c.w, c.h, 1, samples);
        auto pool = newPool();
        const MinImg* squares = pool->squaredIntegral("gray");
        ASSERT_EQ(pool->update(image.get()), 0);
        ASSERT_EQ(squares->width, c.w + 1);
        // Mismatches are counted rather than reported one by one: the largest case has 301 * 261 =
        // 78,561 entries.
        int wrong = 0;
        // Holds the expected entries of the previous row. Each one is read before it is
        // overwritten, so a single row is enough for the whole table.
        std::vector<uint32_t> above(size_t(c.w + 1), 0);
        for (int y = 0; y <= c.h; ++y) {
            uint32_t run = 0;
            for (int x = 0; x <= c.w; ++x) {
                // Reads the sample back from the image, so the reference squares what the image
                // really stores and not the ints in samples, which go down to 17 - 22 = -5 in the
                // fourth case.
                if (y > 0 && x > 0) run += uint32_t(image.at(x - 1, y - 1)) * uint32_t(image.at(x - 1, y - 1));
                // An entry is the one above it plus the squares of the current row so far;
                // uint32_t wraps by definition, which gives the reference the same modulo 2^32
                // arithmetic.
                const uint32_t expected = y == 0 ? 0 : above[size_t(x)] + run;
                wrong += integralAt(squares, x, y) != expected;
                if (y > 0) above[size_t(x)] = expected;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(ImagePool, ChainRegistration_RegistersEveryLinkAndComputesThemOnUpdate) {
    auto pool = newPool();
    MinImg* integral = pool->integral("gray|gradient1");
    // Asking for the integral of the chain also registers its source "gray" as an image, since the
    // gradient is computed from it, but only the full chain gets an integral.
    EXPECT_EQ(pool->imageNames(), (std::vector<std::string>{"gray", "gray|gradient1"}));
    EXPECT_EQ(pool->integralNames(), std::vector<std::string>{"gray|gradient1"});
    OwnedImage image(5, 4, 3);
    ASSERT_EQ(pool->update(image.get()), 0);
    EXPECT_EQ(pool->image("gray")->width, 5);
    EXPECT_EQ(pool->image("gray|gradient1")->channels, 1);
    EXPECT_EQ(integral->width, 6);
    // A flat image has no gradient: every pixel 128.
    for (int v : pixels(pool->image("gray|gradient1"))) EXPECT_EQ(v, 128);

    // update(name) registers a chain on a registered source and computes it at once.
    EXPECT_EQ(pool->update("gray|filter0"), 0);
    // The filter includes its threshold and each gray value is at least 0, so threshold 0 turns
    // the whole image to 255 whatever its content.
    for (int v : pixels(pool->image("gray|filter0"))) EXPECT_EQ(v, 255);
    EXPECT_EQ(pool->update("nothing|gray"), -1);  // unregistered source
}

TEST(ImagePool, UncomputableNames_StayWithoutPixelsAndFailUpdates) {
    OwnedImage image(4, 4, 1);
    struct Case {
        const char* name;
        bool viaIntegral;
    };
    for (const Case c : {Case{"canny7", true}, Case{"hog1", true}, Case{"blur", false}, Case{"gray|", false}}) {
        auto pool = newPool();
        // Even a name that cannot be computed yields a record, which is why the null check below
        // is on its data and not on the pointer.
        MinImg* record = c.viaIntegral ? pool->integral(c.name) : pool->image(c.name);
        // The bad name stays registered, so the second update fails as well; a failure is not
        // reported once and then forgotten.
        EXPECT_EQ(pool->update(image.get()), -1) << c.name;
        EXPECT_EQ(pool->update(image.get()), -1) << c.name;
        EXPECT_EQ(record->data, nullptr) << c.name;
        // The record of a known name registered later still works after a failed update.
        EXPECT_NE(pool->image("gray")->data, nullptr);
    }
}

TEST(ImagePool, Buffers_OnlyGrowWhileTheFormatStays) {
    auto pool = newPool();
    MinImg* integral = pool->integral("gray");
    OwnedImage large(640, 480, 1), small(320, 240, 1);
    ASSERT_EQ(pool->update(large.get()), 0);
    // Remembered after the large image. The small one needs 321 x 241 entries and fits into the
    // 641 x 481 already there, so data and stride must stay while width and height follow the
    // image. Readers therefore have to step by stride and cannot derive it from the width.
    const uint8_t* data = integral->data;
    const int stride = integral->stride;
    ASSERT_EQ(pool->update(small.get()), 0);
    EXPECT_EQ(integral->data, data);
    EXPECT_EQ(integral->stride, stride);
    EXPECT_EQ(integral->width, 321);
    EXPECT_EQ(pool->base()->width, 320);
    EXPECT_EQ(pool->image("gray")->height, 240);
    // Another channel count reallocates the base.
    OwnedImage colour(320, 240, 3);
    ASSERT_EQ(pool->update(colour.get()), 0);
    EXPECT_EQ(pool->base()->channels, 3);
    EXPECT_EQ(pool->image("gray")->channels, 1);
}

// A card and its quarter turn take turns: after both, one buffer holds either (same data, same
// stride); a long strip and its turn do not make a buffer of their whole box.
TEST(ImagePool, Buffers_OfBothOrientations_StayOnce) {
    auto pool = newPool();
    MinImg* integral = pool->integral("gray");
    OwnedImage wide(256, 161, 1), tall(161, 256, 1);
    ASSERT_EQ(pool->update(wide.get()), 0);
    ASSERT_EQ(pool->update(tall.get()), 0);
    // Taken only after both orientations have been seen, because the buffer may still be replaced
    // until then. The integrals are 257 x 162 and 162 x 257, so a buffer that serves both needs
    // room for at least 257 entries each way.
    const uint8_t* data = integral->data;
    const int stride = integral->stride;
    for (int turn = 0; turn < 4; ++turn) {
        ASSERT_EQ(pool->update(turn % 2 ? tall.get() : wide.get()), 0);
        EXPECT_EQ(integral->data, data);
        EXPECT_EQ(integral->stride, stride);
        EXPECT_EQ(integral->width, turn % 2 ? 162 : 257);
        EXPECT_EQ(integral->height, turn % 2 ? 257 : 162);
    }
    // The integrals are 4001 x 11 and 11 x 4001. A buffer covering both would take 4001 * 4001 * 4
    // bytes, about 64 MB, for images of 40,000 pixels.
    OwnedImage strip(4000, 10, 1), turned(10, 4000, 1);
    ASSERT_EQ(pool->update(strip.get()), 0);
    ASSERT_EQ(pool->update(turned.get()), 0);
    // Rows of the strip's integral need 4001 * 4 = 16,004 bytes, those of its turn only 44. A
    // stride below 4000 shows that the wide rows were given up and not kept for the tall image.
    EXPECT_LT(integral->stride, 4 * 1000);
}

TEST(ImagePool, EdgeNamesOfTheBaseImage_AreComputedTogether) {
    auto pool = newPool();
    // Both names are registered before the image arrives, so one update has to fill both edge
    // images.
    pool->integral("canny");
    pool->integral("canny2");
    // A vertical step: the edge runs down column 2/3.
    std::vector<int> samples;
    // Taking right minus left neighbour, columns 2 and 3 both give 200 - 0 = 200 while columns 1
    // and 4 give 0. The two-pixel tie is deliberate input: the thinning rule must keep exactly one
    // side of it.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) samples.push_back(x < 3 ? 0 : 200);
    OwnedImage image(6, 5, 1, samples);
    ASSERT_EQ(pool->update(image.get()), 0);
    const MinImg* e0 = pool->image("canny");
    const MinImg* e2 = pool->image("canny2");
    ASSERT_NE(e0->data, nullptr);
    ASSERT_NE(e2->data, nullptr);
    // Interior columns 2 and 3 see the same gradient: 2 keeps (> left, >= right), 3 does not.
    EXPECT_EQ(e0->data[1 * e0->stride + 2], 255);
    EXPECT_EQ(e0->data[1 * e0->stride + 3], 0);
    // Border pixels have no full neighbourhood and get a fixed value, 0 in this image.
    EXPECT_EQ(e0->data[0], 0);
    EXPECT_EQ(e2->data[1 * e2->stride + 2], 128);  // a horizontal-gradient edge is no diagonal
}

TEST(Preprocessing, GrayFilterAndNoSalt) {
    OwnedImage single(3, 1, 1, {10, 20, 30});
    OwnedImage colour(2, 1, 3, {10, 20, 30, 0, 0, 3});
    OwnedImage out3(3, 1, 1), out2(2, 1, 1);
    EXPECT_EQ(PrepareGrayImage(out3.get(), single.get()), 0);
    EXPECT_EQ(pixels(out3.get()), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(PrepareGrayImage(out2.get(), colour.get()), 0);
    // Matches the mean of the three channels: (10 + 20 + 30) / 3 = 20 and (0 + 0 + 3) / 3 = 1.
    EXPECT_EQ(pixels(out2.get()), (std::vector<int>{20, 1}));

    OwnedImage binary(3, 2, 1, {0, 255, 255, 255, 0, 0});
    OwnedImage filtered(3, 2, 1);
    // The threshold itself passes: 255 at threshold 255 stays 255, so a binary image comes out
    // unchanged. At 300 below, no 8-bit sample can reach it and everything becomes 0.
    PrepareFilterImage(filtered.get(), binary.get(), 255);
    EXPECT_EQ(pixels(filtered.get()), pixels(binary.get()));
    PrepareFilterImage(filtered.get(), binary.get(), 300);
    EXPECT_EQ(pixels(filtered.get()), std::vector<int>(6, 0));

    // 5 x 5: an isolated 255 disappears; two touching ones away from the border stay.
    std::vector<int> salt(25, 0);
    salt[2 * 5 + 2] = 255;
    OwnedImage isolated(5, 5, 1, salt), cleaned(5, 5, 1);
    PrepareNoSaltImage(cleaned.get(), isolated.get());
    EXPECT_EQ(pixels(cleaned.get()), std::vector<int>(25, 0));
    // A 6 x 6 image leaves at least two pixels of room on every side of the pair in columns 2 and
    // 3; in a 5 x 5 one, column 3 would sit right beside the border column.
    std::vector<int> pair(36, 0);
    pair[2 * 6 + 2] = pair[2 * 6 + 3] = 255;
    OwnedImage touching(6, 6, 1, pair), kept(6, 6, 1);
    PrepareNoSaltImage(kept.get(), touching.get());
    EXPECT_EQ(pixels(kept.get()), pair);
}

TEST(Preprocessing, WithoutInterior_GradientsAndEdgesAreTheirBorderValues) {
    // With two rows no pixel has a neighbour both above and below, so the whole output is border.
    // The strong contrasts would show if a gradient were computed anyway.
    OwnedImage twoRows(6, 2, 1, {0, 90, 0, 200, 3, 250, 7, 0, 80, 0, 255, 1});
    // Indexed by variant. Those that encode a signed result around 128 (1, 2 and 4) use 128 as "no
    // gradient", the magnitudes 0 and 3 use 0.
    const int borders[] = {0, 128, 128, 0, 128};
    for (int variant = 0; variant < 5; ++variant) {
        OwnedImage out(6, 2, 1);
        EXPECT_EQ(PrepareGradientImageFast(out.get(), twoRows.get(), variant), 0);
        EXPECT_EQ(pixels(out.get()), std::vector<int>(12, borders[variant])) << variant;
    }
    OwnedImage e0(6, 2, 1), e1(6, 2, 1), e2(6, 2, 1);
    const MinImg* dsts[3] = {e0.get(), e1.get(), e2.get()};
    EXPECT_EQ(PrepareCannyImagesAllDirs(dsts, twoRows.get()), 0);
    EXPECT_EQ(pixels(e0.get()), std::vector<int>(12, 0));
    EXPECT_EQ(pixels(e1.get()), std::vector<int>(12, 128));
    EXPECT_EQ(pixels(e2.get()), std::vector<int>(12, 128));
    OwnedImage other(6, 2, 1);
    // Variants run from 0 to 4; the next number is refused with -3.
    EXPECT_EQ(PrepareGradientImageFast(other.get(), twoRows.get(), 5), -3);
}

TEST(Preprocessing, GradientVariantsOfAHorizontalRamp) {
    // Columns 0, 10, 20, 30: dx = 20 inside, dy = 0.
    std::vector<int> ramp;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) ramp.push_back(10 * x);
    OwnedImage image(4, 3, 1, ramp);
    struct Case {
        int variant;
        int inner;
    };
    // 0: trunc(sqrt(400 / 2)) = 14; 1: 128 + (14 >> 1); 2: dx * dy = 0 -> 128; 3: (20 + 1) >> 1;
    // 4: 128 + ((20 / 2) >> 1).
    for (const Case c : {Case{0, 14}, Case{1, 135}, Case{2, 128}, Case{3, 10}, Case{4, 133}}) {
        OwnedImage out(4, 3, 1);
        ASSERT_EQ(PrepareGradientImageFast(out.get(), image.get(), c.variant), 0);
        // Columns 1 and 2 of row 1 are the only interior pixels, and both see the same difference:
        // 20 - 0 and 30 - 10.
        EXPECT_EQ(out.at(1, 1), c.inner) << c.variant;
        EXPECT_EQ(out.at(2, 1), c.inner) << c.variant;
    }
}

TEST(Preprocessing, OrientationBinsSplitTheMagnitude) {
    // dx = 20, dy = 0 at (1, 1): angle 0, h = 4 exactly: all of |dx| + |dy| in bin 4.
    std::vector<int> ramp;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) ramp.push_back(10 * x);
    OwnedImage image(3, 3, 1, ramp), bins(3, 3, 8);
    EXPECT_EQ(PrepareHog45Image(bins.get(), image.get()), 0);
    // Since h falls exactly on 4, there is no fraction to share with a neighbouring bin, so the
    // other seven must be 0.
    for (int c = 0; c < 8; ++c) EXPECT_EQ(bins.at(1, 1, c), c == 4 ? 20 : 0) << c;
}

TEST(Preprocessing, ChannelAndSaturation) {
    OwnedImage colour(2, 1, 3, {10, 20, 30, 7, 1, 4});
    OwnedImage out(2, 1, 1);
    PrepareChannelImage(out.get(), colour.get(), 2);
    EXPECT_EQ(pixels(out.get()), (std::vector<int>{30, 4}));
    PrepareChannelImage(out.get(), colour.get(), 3);  // no such channel: unchanged
    EXPECT_EQ(pixels(out.get()), (std::vector<int>{30, 4}));
    // Matches largest minus smallest channel: 30 - 10 = 20 and 7 - 1 = 6.
    EXPECT_EQ(PrepareSaturationImage(out.get(), colour.get()), 0);
    EXPECT_EQ(pixels(out.get()), (std::vector<int>{20, 6}));
}

}  // namespace
}  // namespace objed
